#include "logging/Logger.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

#include "logging/LogFiles.h"

namespace nimbrel::logging {

namespace {

std::int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

RecordFields Fields(Severity severity, std::string_view source, std::string_view message,
                    std::uint32_t outputs, std::uint8_t kind) {
    RecordFields fields;
    fields.source = source;
    fields.message = message;
    fields.time = NowMicroseconds();
    fields.severity = static_cast<std::int32_t>(severity);
    fields.outputs = outputs;
    fields.kind = kind;
    return fields;
}

}  // namespace

Logger& TheLogger() {
    // Never destroyed: "quit" and SIGTERM call exit() while other threads still log.
    static Logger& logger = *new Logger;
    return logger;
}

Logger::Logger() = default;

Logger::~Logger() {
    bool started = false;
    {
        std::lock_guard lock(_lifecycleMutex);
        started = _started;
    }
    if (started) {
        Shutdown();
    }
}

void Logger::Start() {
    std::lock_guard lock(_lifecycleMutex);
    if (_started) {
        return;
    }
    _queue.SetLimit(kQueueLimit);
    {
        std::lock_guard state(_stateMutex);
        _writerRunning = true;
    }
    try {
        _writer = std::thread([this] { RunWriter(); });
    } catch (const std::system_error& error) {
        std::lock_guard state(_stateMutex);
        _writerRunning = false;
        throw std::system_error(error.code(), "thread constructor failed");
    }
    _started = true;
    _active.exchange(true);
}

void Logger::SetMinimumSeverity(std::int32_t severity) {
    _minimumSeverity.exchange(severity);
}

void Logger::SetOutputs(std::uint32_t outputs) {
    _outputs.exchange(outputs);
}

void Logger::SetMaxFileSize(std::uint64_t bytes) {
    _maxFileSize.exchange(bytes);
}

void Logger::SetFilesKept(std::int32_t files) {
    _filesKept.exchange(files);
}

void Logger::SetLogFile(const std::string& path) {
    NamedLockGuard guard("SetLogFile", _nonAtomicLocker);
    if (path.empty()) {
        // Nowhere to write: file records are consumed without output rather than turned into a
        // relative "Configuration.log" and a failing directory that would silence every output.
        std::lock_guard lock(_pathsMutex);
        _logFilePath.clear();
        _configurationLogPath.clear();
        return;
    }
    {
        std::lock_guard lock(_pathsMutex);
        _logFilePath = path;
        _configurationLogPath = ConfigurationLogPathFor(path);
    }
    PrepareLogDirectory(path);
}

void Logger::EnableWriting() {
    {
        std::lock_guard state(_stateMutex);
        _writeEnabled.exchange(true);
    }
    _writerWake.notify_all();
}

std::string Logger::LogFilePath() const {
    std::lock_guard lock(_pathsMutex);
    return _logFilePath;
}

std::string Logger::ConfigurationLogPath() const {
    std::lock_guard lock(_pathsMutex);
    return _configurationLogPath;
}

void Logger::Log(Severity severity, const std::string& source, const std::string& message,
                 std::uint32_t outputs, std::uint8_t kind) {
    if (!_active.load()) {
        return;
    }
    WriteSystemLog(severity, source, message);
    if (static_cast<std::int32_t>(severity) < _minimumSeverity.load()) {
        return;
    }
    // A full queue drops the record: a caller never waits for the disk.
    _queue.Push(Fields(severity, source, message, outputs, kind));
}

void Logger::LogOnce(Severity severity, const std::string& source, const std::string& message,
                     std::uint64_t prefixLength, std::uint32_t outputs) {
    if (!WasAlreadyLogged(message, prefixLength)) {
        Log(severity, source, message, outputs, kOrdinaryRecord);
    } else if (_active.load()) {
        WriteSystemLog(severity, source, message);
    }
}

void Logger::LogConfigurationError(const std::string& source, const std::string& message,
                                   std::uint32_t outputs) {
    Log(Severity::Error, source, message, outputs, kOrdinaryRecord);
    Log(Severity::Error, source, message, outputs | LogOutput::ConfigurationFile, kOrdinaryRecord);
}

bool Logger::WasAlreadyLogged(const std::string& message, std::uint64_t prefixLength) {
    NamedLockGuard guard("WasAlreadyLogged", _nonAtomicLocker);
    std::string_view text(message);
    if (prefixLength != kWholeText && prefixLength < text.size()) {
        text = text.substr(0, prefixLength);
    }
    const std::uint64_t hash = std::hash<std::string_view>{}(text);
    for (const std::uint64_t seen : _onceList) {
        if (seen == hash) {
            return true;
        }
    }
    _onceList.push_back(hash);
    return false;
}

void Logger::Shutdown() {
    {
        std::lock_guard state(_stateMutex);
        _stopRequested = true;
    }
    _writerWake.notify_all();
    if (_queue.PushPastLimit(Fields(Severity::None, "", "", 0, kStopRecord)) != 0) {
        {
            std::lock_guard state(_stateMutex);
            _stopUnqueued = true;
        }
        _queue.WakeWriter();
    }
    std::lock_guard lock(_lifecycleMutex);
    if (_writer.joinable() && _writer.get_id() != std::this_thread::get_id()) {
        _writer.join();
    }
}

bool Logger::Flush(std::chrono::milliseconds timeout) {
    const std::uint64_t target = _queue.Accepted();
    std::unique_lock state(_stateMutex);
    // A writer pausing after failed attempts tries again now rather than after its pause.
    _nudged = true;
    _writerWake.notify_all();
    const auto registered = _flushTargets.insert(target);
    _progress.wait_for(state, timeout, [&] { return _finished >= target || !_writerRunning; });
    _flushTargets.erase(registered);
    return _finished >= target;
}

// The system log sees every severity: its own configuration decides what it keeps.
void Logger::WriteSystemLog(Severity severity, const std::string& source,
                            const std::string& message) {
    if ((_outputs.load() & LogOutput::SystemLog) != 0) {
        _systemLog.Write(severity, source, message, [this] { return SystemLogCategory(); });
    }
}

void Logger::PrepareLogDirectory(const std::string& path) {
    if (!CreateDirectoryTree(LogDirectoryOf(path)).Succeeded()) {
        _active.exchange(false);
    }
}

std::string Logger::SystemLogCategory() const {
    return std::filesystem::path(LogFilePath()).filename().string();
}

}  // namespace nimbrel::logging
