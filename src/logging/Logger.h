#pragma once

// The process-wide logging facade. A log call only checks, captures and queues a record; one writer
// thread formats the records and appends them to the log files (see LogFiles.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/LogRecord.h"
#include "logging/NamedLock.h"
#include "logging/RecordQueue.h"
#include "logging/SystemLogOutput.h"

namespace nimbrel::logging {

enum class Severity : std::int32_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
    None = 6,
};

struct RotationResult;

// Where a record goes (a flag set).
namespace LogOutput {
constexpr std::uint32_t File = 1;
constexpr std::uint32_t SystemLog = 2;
constexpr std::uint32_t ConfigurationFile = 8;
constexpr std::uint32_t Default = 16;  // exactly 16: the Logger's outputs setting at writing time
constexpr std::uint32_t Console = 32;
}  // namespace LogOutput

// The prefix length that LogOnce treats as "the whole text".
constexpr std::uint64_t kWholeText = ~std::uint64_t{0};

class Logger {
  public:
    static constexpr std::uint64_t kQueueLimit = 10485760;
    static constexpr std::uint64_t kDefaultMaxFileSize = 10485760;
    static constexpr std::int32_t kDefaultFilesKept = 5;

    Logger();
    // Ends the writer thread. The process-wide Logger is never destroyed; separate instances are.
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Starts the writer thread (once) and makes log calls count. Throws std::system_error
    // "thread constructor failed" when the thread cannot be created.
    void Start();
    void SetMinimumSeverity(std::int32_t severity);
    void SetOutputs(std::uint32_t outputs);
    // Also makes the log directory and derives the configuration log path. Call before
    // EnableWriting: the writer reads the paths without taking _nonAtomicLocker.
    void SetLogFile(const std::string& path);
    // Records queued until now, and every later one, are written from here on.
    void EnableWriting();

    // Never waits for the disk: checks, captures the caller's context and queues.
    void Log(Severity severity, const std::string& source, const std::string& message,
             std::uint32_t outputs, std::uint8_t kind);
    // Queues the record only the first time this text (or its first prefixLength bytes) occurs.
    void LogOnce(Severity severity, const std::string& source, const std::string& message,
                 std::uint64_t prefixLength, std::uint32_t outputs);
    // An error record for the main log and a second one for the configuration log.
    void LogConfigurationError(const std::string& source, const std::string& message,
                               std::uint32_t outputs);
    // Whether this text (or its first prefixLength bytes) was asked about before in this Logger.
    bool WasAlreadyLogged(const std::string& message, std::uint64_t prefixLength);

    // Returns once the writer thread has ended, after the records queued before the call.
    void Shutdown();
    // Waits until every record queued before the call is written (or given up), at most timeout;
    // false when that did not happen.
    bool Flush(std::chrono::milliseconds timeout);

    // The helper keeps the defaults; tests shrink them to drive rotation.
    void SetMaxFileSize(std::uint64_t bytes);
    void SetFilesKept(std::int32_t files);

    std::string LogFilePath() const;
    std::string ConfigurationLogPath() const;
    std::int32_t MinimumSeverity() const { return _minimumSeverity.load(); }
    std::uint32_t Outputs() const { return _outputs.load(); }
    bool Active() const { return _active.load(); }

  private:
    enum class Outcome { Written, Failed, TooLarge };
    struct RunResult {
        std::size_t written = 0;  // records whose lines reached the file completely
        Outcome outcome = Outcome::Written;
    };
    struct WriterState;

    void WriteSystemLog(Severity severity, const std::string& source, const std::string& message);
    void PrepareLogDirectory(const std::string& path);
    std::string SystemLogCategory() const;

    // Writer thread.
    void RunWriter() noexcept;
    bool WriteReadyRecords(WriterState& state);
    RunResult WriteFileRun(const std::vector<LogRecord>& records, std::size_t begin,
                           const std::string& path, const std::string& mainPath,
                           const std::string& configurationPath, WriterState& state);
    void FormatRun(const std::vector<LogRecord>& records, std::size_t begin,
                   const std::string& path, const std::string& mainPath,
                   const std::string& configurationPath, WriterState& state);
    void HandleFailure(const std::string& path, Outcome outcome, WriterState& state);
    void ReportGivenUpLines(const std::string& path, const RotationResult& rotation,
                            WriterState& state);
    bool DropHeadRecord();
    void EchoOnce(const LogRecord& record, std::uint64_t position, WriterState& state);
    std::uint32_t ResolvedOutputs(const LogRecord& record) const;
    bool WaitForWriting();
    bool StopRequested();
    bool StopUnqueued();
    void Finish(std::size_t count);
    void PauseAfterFailures(std::uint32_t failures);
    void MarkWriterEnded();

    std::thread _writer;
    std::mutex _lifecycleMutex;  // Start and the join in Shutdown
    bool _started = false;

    std::atomic<std::int32_t> _minimumSeverity{static_cast<std::int32_t>(Severity::Info)};
    std::atomic<std::uint32_t> _outputs{LogOutput::File | LogOutput::SystemLog};
    std::atomic<std::uint64_t> _maxFileSize{kDefaultMaxFileSize};
    std::atomic<std::int32_t> _filesKept{kDefaultFilesKept};
    std::atomic<bool> _active{false};
    std::atomic<bool> _writeEnabled{false};

    NamedLock _nonAtomicLocker{"_nonAtomicLocker"};
    // Innermost: lets Log read the file name for the system log while SetLogFile may run.
    mutable std::mutex _pathsMutex;
    std::string _logFilePath;
    std::string _configurationLogPath;
    std::vector<std::uint64_t> _onceList;

    RecordQueue _queue;
    SystemLogOutput _systemLog;

    // What the writer thread and its waiters tell each other.
    std::mutex _stateMutex;
    std::condition_variable _writerWake;
    std::condition_variable _progress;
    bool _stopRequested = false;
    bool _stopUnqueued = false;  // Shutdown found no memory for its stop record
    bool _nudged = false;
    bool _writerRunning = false;
    std::uint64_t _finished = 0;  // records taken off the queue for good, in queue order
    // What each waiting Flush waits for: the writer wakes them only once the lowest is reached,
    // not after every record.
    std::multiset<std::uint64_t> _flushTargets;
};

// The one Logger of the process: created on first use, never destroyed.
Logger& TheLogger();

void LogTrace(const std::string& source, const std::string& message,
              std::uint32_t outputs = LogOutput::Default);
void LogDebug(const std::string& source, const std::string& message,
              std::uint32_t outputs = LogOutput::Default);
void LogInfo(const std::string& source, const std::string& message,
             std::uint32_t outputs = LogOutput::Default);
void LogWarning(const std::string& source, const std::string& message,
                std::uint32_t outputs = LogOutput::Default);
void LogError(const std::string& source, const std::string& message,
              std::uint32_t outputs = LogOutput::Default);

// Logs only the first time this text (or its first prefixLength bytes) occurs in the process.
void LogOnce(Severity severity, const std::string& source, const std::string& message,
             std::uint64_t prefixLength = kWholeText, std::uint32_t outputs = LogOutput::Default);

// An error written to the main log and, as a second record, to the configuration log.
void LogConfigurationError(const std::string& source, const std::string& message,
                           std::uint32_t outputs = LogOutput::Default);

}  // namespace nimbrel::logging
