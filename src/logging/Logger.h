#pragma once

// The process-wide logging facade. A log call only checks, captures and queues a record; the
// writer thread (LogWriter.h) formats the records and appends them to the log files (LogFiles.h).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "logging/LogRecord.h"
#include "logging/LogSettings.h"
#include "logging/LogWriter.h"
#include "logging/NamedLock.h"
#include "logging/RecordQueue.h"
#include "logging/SystemLogOutput.h"

namespace nimbrel::logging {

// The prefix length that LogOnce treats as "the whole text".
constexpr std::uint64_t kWholeText = ~std::uint64_t{0};

class Logger {
  public:
    static constexpr std::uint64_t kQueueLimit = 10485760;

    Logger() = default;
    // Ends the writer thread. The process-wide Logger is never destroyed; separate instances are.
    ~Logger() = default;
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

    // Whether a record of this severity would go anywhere (the system log takes every severity, the
    // queue those at or above the minimum): a caller whose message costs something to build asks
    // first.
    bool IsLogged(Severity severity) const;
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
    std::int32_t MinimumSeverity() const { return _settings.minimumSeverity.load(); }
    std::uint32_t Outputs() const { return _settings.outputs.load(); }
    bool Active() const { return _settings.active.load(); }

  private:
    void WriteSystemLog(Severity severity, const std::string& source, const std::string& message);

    LogSettings _settings;
    NamedLock _nonAtomicLocker{"_nonAtomicLocker"};
    std::vector<std::uint64_t> _onceList;
    RecordQueue _queue;
    SystemLogOutput _systemLog;
    // Last: it ends its thread, which uses the members above, before they go.
    LogWriter _writer{_queue, _settings, _systemLog};
};

// The one Logger of the process: created on first use, never destroyed.
Logger& TheLogger();

// Whether the process-wide Logger would keep a record of this severity; see Logger::IsLogged.
bool IsLogged(Severity severity);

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
