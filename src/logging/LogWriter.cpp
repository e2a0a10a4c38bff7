// The Logger's writer thread: takes the records in order, writes them, recovers failing files and
// rotates full ones.

#include <unistd.h>

#include <algorithm>

#include "logging/LogFileStreams.h"
#include "logging/LogLine.h"
#include "logging/LogRotation.h"
#include "logging/Logger.h"

namespace nimbrel::logging {

namespace {

constexpr std::uint32_t kFileOutputs = LogOutput::File | LogOutput::ConfigurationFile;
// A failing file is retried at once after the first failure, then after pauses that double.
constexpr std::chrono::milliseconds kFirstPause{10};
constexpr std::chrono::milliseconds kLongestPause{1000};

void WriteToConsole(const LogRecord& record) {
    const bool problem = record.severity >= static_cast<std::int32_t>(Severity::Warning) &&
                         record.severity <= static_cast<std::int32_t>(Severity::Critical);
    WriteFully(problem ? STDERR_FILENO : STDOUT_FILENO, record.message + "\n");
}

std::chrono::milliseconds PauseAfter(std::uint32_t failures) {
    std::chrono::milliseconds pause = kFirstPause;
    for (std::uint32_t i = 2; i < failures && pause < kLongestPause; ++i) {
        pause *= 2;
    }
    return std::min(pause, kLongestPause);
}

}  // namespace

void Logger::RunWriter() noexcept {
    LogFileStreams streams;
    WriterProgress progress;
    while (WaitForWriting()) {
        LogRecord record = _queue.Pop();
        if (record.kind == kStopRecord) {
            MarkFinished();
            break;
        }
        progress.settled = false;
        try {
            TakeRecord(std::move(record), streams, progress);
        } catch (...) {
            // Out of memory while formatting or recovering: the writer carries on without the
            // record unless it is back in the queue already.
            if (!progress.settled) {
                MarkFinished();
            }
            progress = WriterProgress{};
        }
    }
    MarkWriterEnded();
}

void Logger::TakeRecord(LogRecord record, LogFileStreams& streams, WriterProgress& progress) {
    const std::string path = ChosenPath(record);
    const Attempt attempt = WriteRecord(record, path, streams, !progress.retrying);
    if (attempt == Attempt::Written) {
        progress = WriterProgress{};
        progress.settled = true;
        MarkFinished();
        return;
    }
    ++progress.failures;
    // With a stop pending, a record gets one immediate second chance (a deleted file or a
    // rotation), never an endless retry that would keep Shutdown waiting.
    const bool giveUp = progress.failures > 1 && StopRequested();
    progress.retrying = Recover(std::move(record), path, streams, !giveUp);
    progress.settled = true;
    if (!progress.retrying) {
        MarkFinished();
        if (giveUp) {
            progress.failures = 0;
        }
    }
    if (attempt == Attempt::TooLarge) {
        const std::int32_t kept = _filesKept.load();
        RotateLogFile(path, kept > 1 ? static_cast<std::uint32_t>(kept - 1) : 0);
    }
    PauseAfterFailures(progress.failures);
}

bool Logger::WaitForWriting() {
    std::unique_lock state(_stateMutex);
    _writerWake.wait(state, [this] { return _writeEnabled.load() || _stopRequested; });
    // A writer that was never allowed to write ends at once when asked to stop.
    return _writeEnabled.load();
}

bool Logger::StopRequested() {
    std::lock_guard state(_stateMutex);
    return _stopRequested;
}

// The writer reads the paths after EnableWriting, which SetLogFile precedes.
std::string Logger::ChosenPath(const LogRecord& record) const {
    return (record.outputs & LogOutput::ConfigurationFile) != 0 ? ConfigurationLogPath()
                                                                : LogFilePath();
}

Logger::Attempt Logger::WriteRecord(const LogRecord& record, const std::string& path,
                                    LogFileStreams& streams, bool echoToConsole) {
    const std::uint32_t outputs =
        record.outputs == LogOutput::Default ? _outputs.load() : record.outputs;
    if (echoToConsole && (outputs & LogOutput::Console) != 0) {
        WriteToConsole(record);
    }
    if ((outputs & kFileOutputs) == 0 || path.empty()) {
        return Attempt::Written;
    }
    streams.OpenIfClosed(path);
    const std::optional<std::uint64_t> size = FileSizeAt(path);
    if (!size) {
        return Attempt::Failed;
    }
    if (*size > _maxFileSize.load()) {
        return Attempt::TooLarge;
    }
    return streams.Append(path, FormatLine(record) + "\n") ? Attempt::Written : Attempt::Failed;
}

// Returns whether the record is back at the head of the queue.
bool Logger::Recover(LogRecord record, const std::string& path, LogFileStreams& streams,
                     bool putBack) {
    streams.Drop(path);
    PrepareLogDirectory(path);
    return putBack && _queue.PushFront(std::move(record)) == 0;
}

void Logger::PauseAfterFailures(std::uint32_t failures) {
    if (failures < 2) {
        return;
    }
    std::unique_lock state(_stateMutex);
    _writerWake.wait_for(state, PauseAfter(failures), [this] { return _stopRequested || _nudged; });
    _nudged = false;
}

void Logger::MarkFinished() {
    bool targetReached = false;
    {
        std::lock_guard state(_stateMutex);
        ++_finished;
        targetReached = !_flushTargets.empty() && _finished >= *_flushTargets.begin();
    }
    if (targetReached) {
        _progress.notify_all();
    }
}

void Logger::MarkWriterEnded() {
    {
        std::lock_guard state(_stateMutex);
        _writerRunning = false;
    }
    _progress.notify_all();
}

}  // namespace nimbrel::logging
