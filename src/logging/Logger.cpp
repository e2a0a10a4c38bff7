/*
 * Implements the process-wide facade, whose setters store atomic values in the LogSettings that
 * the writer thread reads while it writes. A log call passes only once Start has set the active
 * flag. It then goes to the system log whatever its severity, is filtered by the minimum severity,
 * and is pushed into the bounded queue for the writer. SetLogFile and WasAlreadyLogged serialize
 * through _nonAtomicLocker, but the writer reads the paths without it, so the paths are set before
 * EnableWriting.
 */
#include "logging/Logger.h"

#include <functional>
#include <string_view>

#include "logging/LogFiles.h"

namespace nimbrel::logging {

// A function-local static is initialized once even when several threads make the first call
// together, so every thread gets the same instance, which is never freed.
Logger& TheLogger() {
    // Never destroyed: "quit" and SIGTERM call exit() while other threads still log.
    static Logger& logger = *new Logger;
    return logger;
}

void Logger::Start() {
    _queue.SetLimit(kQueueLimit);
    // Active is set only when this call started the thread; a repeated Start leaves it alone, and
    // a Start that throws leaves log calls as no-ops.
    if (_writer.Start()) {
        _settings.active.exchange(true);
    }
}

void Logger::SetMinimumSeverity(std::int32_t severity) {
    _settings.minimumSeverity.exchange(severity);
}

void Logger::SetOutputs(std::uint32_t outputs) {
    _settings.outputs.exchange(outputs);
}

void Logger::SetMaxFileSize(std::uint64_t bytes) {
    _settings.maxFileSize.exchange(bytes);
}

void Logger::SetFilesKept(std::int32_t files) {
    _settings.filesKept.exchange(files);
}

void Logger::SetLogFile(const std::string& path) {
    NamedLockGuard guard("SetLogFile", _nonAtomicLocker);
    if (path.empty()) {
        // Nowhere to write: file records are consumed without output rather than turned into a
        // relative "Configuration.log" and a failing directory that would silence every output.
        _settings.SetPaths({});
        return;
    }
    _settings.SetPaths({path, ConfigurationLogPathFor(path)});
    // A directory that cannot be prepared clears the active flag, which turns every later Log call
    // into a no-op, system log included.
    if (!PrepareLogDirectory(path)) {
        _settings.active.exchange(false);
    }
}

void Logger::EnableWriting() {
    _writer.EnableWriting();
}

std::string Logger::LogFilePath() const {
    return _settings.Paths().logFilePath;
}

std::string Logger::ConfigurationLogPath() const {
    return _settings.Paths().configurationLogPath;
}

bool Logger::IsLogged(Severity severity) const {
    return _settings.active.load() &&
           ((_settings.outputs.load() & LogOutput::SystemLog) != 0 ||
            static_cast<std::int32_t>(severity) >= _settings.minimumSeverity.load());
}

void Logger::Log(Severity severity, const std::string& source, const std::string& message,
                 std::uint32_t outputs, std::uint8_t kind) {
    if (!_settings.active.load()) {
        return;
    }
    // This comes before the severity test, so records below the minimum still reach the system
    // log.
    WriteSystemLog(severity, source, message);
    if (static_cast<std::int32_t>(severity) < _settings.minimumSeverity.load()) {
        return;
    }
    // A full queue drops the record: a caller never waits for the disk.
    _queue.Push(FieldsMadeNow(severity, source, message, outputs, kind));
}

void Logger::LogOnce(Severity severity, const std::string& source, const std::string& message,
                     std::uint64_t prefixLength, std::uint32_t outputs) {
    if (!WasAlreadyLogged(message, prefixLength)) {
        Log(severity, source, message, outputs, kOrdinaryRecord);
    } else if (_settings.active.load()) {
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
    // Example: prefixLength 3 on "abcdef" hashes "abc", so a later "abcxyz" counts as seen; a
    // prefix at least as long as the message uses the whole message.
    if (prefixLength != kWholeText && prefixLength < text.size()) {
        text = text.substr(0, prefixLength);
    }
    // Only the hash is kept, so two texts with equal hashes count as one; the list gains one entry
    // per new text and is scanned linearly.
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
    _writer.Shutdown();
}

bool Logger::Flush(std::chrono::milliseconds timeout) {
    return _writer.Flush(timeout);
}

// The system log sees every severity: its own configuration decides what it keeps.
void Logger::WriteSystemLog(Severity severity, const std::string& source,
                            const std::string& message) {
    if ((_settings.outputs.load() & LogOutput::SystemLog) != 0) {
        _systemLog.Write(severity, source, message, [this] { return _settings.LogFileName(); });
    }
}

}  // namespace nimbrel::logging
