#pragma once

// The Logger's writer thread: takes the queued records in order, formats them and appends them to
// the log files, follows a log file that another process moved aside, recovers failing files and
// rotates full ones. It is the only thread that opens, writes, renames or deletes log files.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/LogFileStreams.h"
#include "logging/LogLine.h"
#include "logging/LogRecord.h"
#include "logging/LogSettings.h"
#include "logging/RecordQueue.h"
#include "logging/SystemLogOutput.h"

namespace nimbrel::logging {

struct RotationResult;

class LogWriter {
  public:
    // The writer takes its records from the queue and reads the settings as it writes; it tells
    // the system log once per file when a full file's lines had to be given up.
    LogWriter(RecordQueue& queue, LogSettings& settings, SystemLogOutput& systemLog);
    // Ends the thread if it runs.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Starts the thread; false when it was started before. Throws std::system_error "thread
    // constructor failed" when the thread cannot be created.
    bool Start();
    // Records queued until now, and every later one, are written from here on.
    void EnableWriting();
    // Returns once the thread has ended, after the records queued before the call. A writer that
    // was never allowed to write ends at once.
    void Shutdown();
    // Waits until every record queued before the call is written (or given up), at most timeout;
    // false when that did not happen.
    bool Flush(std::chrono::milliseconds timeout);

  private:
    enum class Outcome { Written, Failed, TooLarge };
    struct RunResult {
        std::size_t written = 0;  // records whose lines reached the file completely
        Outcome outcome = Outcome::Written;
    };

    void Run() noexcept;
    bool WriteReadyRecords();
    RunResult WriteFileRun(const std::vector<LogRecord>& records, std::size_t begin,
                           const std::string& path, const LogFilePaths& paths);
    void FormatRun(const std::vector<LogRecord>& records, std::size_t begin,
                   const std::string& path, const LogFilePaths& paths);
    void HandleFailure(const std::string& path, Outcome outcome);
    void ReportGivenUpLines(const std::string& path, const RotationResult& rotation);
    bool DropHeadRecord();
    void EchoOnce(const LogRecord& record, std::uint64_t position);
    std::uint32_t ResolvedOutputs(const LogRecord& record) const;
    bool WaitForWriting();
    bool StopRequested();
    bool StopUnqueued();
    void Finish(std::size_t count);
    void PauseAfterFailures(std::uint32_t failures);
    void MarkEnded();

    RecordQueue& _queue;
    LogSettings& _settings;
    SystemLogOutput& _systemLog;

    std::thread _thread;
    std::mutex _lifecycleMutex;  // Start and the join in Shutdown
    bool _started = false;
    std::atomic<bool> _writeEnabled{false};

    // What the thread and its waiters tell each other.
    std::mutex _stateMutex;
    std::condition_variable _wake;
    std::condition_variable _progress;
    bool _stopRequested = false;
    bool _stopUnqueued = false;  // Shutdown found no memory for its stop record
    bool _nudged = false;
    bool _running = false;
    std::uint64_t _finished = 0;  // records taken off the queue for good, in queue order
    // What each waiting Flush waits for: the thread wakes them only once the lowest is reached,
    // not after every record.
    std::multiset<std::uint64_t> _flushTargets;

    // The thread's own.
    LogFileStreams _streams;
    LineFormatter _formatter;
    std::string _text;                   // the lines of one run, written at once
    std::vector<std::size_t> _lineEnds;  // where each line of _text ends
    std::uint32_t _failures = 0;         // consecutive attempts that wrote nothing
    bool _headFailed = false;            // the last attempt wrote nothing
    std::uint64_t _echoedUpTo = 0;       // records before this position are on the console already
    std::set<std::string>
        _givenUpReported;  // files whose given-up lines the system log was told of
};

}  // namespace nimbrel::logging
