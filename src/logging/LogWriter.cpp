#include "logging/LogWriter.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "logging/LogFiles.h"
#include "logging/LogRotation.h"

namespace nimbrel::logging {

namespace {

constexpr std::uint32_t kFileOutputs = LogOutput::File | LogOutput::ConfigurationFile;
// A failing file is retried at once after the first failure, then after pauses that double.
constexpr std::chrono::milliseconds kFirstPause{10};
constexpr std::chrono::milliseconds kLongestPause{1000};
// Records looked at per pass, and the text gathered for one write: enough to make the system
// calls per line negligible, small enough that the writer's buffers stay modest after a burst.
constexpr std::size_t kBatchRecords = 1024;
constexpr std::size_t kRunBytes = 256 * 1024;
constexpr std::size_t kKeptBufferBytes = 1024 * 1024;

void WriteToConsole(const LogRecord& record) {
    const bool problem = record.severity >= static_cast<std::int32_t>(Severity::Warning) &&
                         record.severity <= static_cast<std::int32_t>(Severity::Critical);
    std::string line(record.message);
    line += '\n';
    WriteFully(problem ? STDERR_FILENO : STDOUT_FILENO, line);
}

std::chrono::milliseconds PauseAfter(std::uint32_t failures) {
    std::chrono::milliseconds pause = kFirstPause;
    for (std::uint32_t i = 2; i < failures && pause < kLongestPause; ++i) {
        pause *= 2;
    }
    return std::min(pause, kLongestPause);
}

const std::string& PathFor(const LogRecord& record, const LogFilePaths& paths) {
    return (record.outputs & LogOutput::ConfigurationFile) != 0 ? paths.configurationLogPath
                                                                : paths.logFilePath;
}

}  // namespace

LogWriter::LogWriter(RecordQueue& queue, LogSettings& settings, SystemLogOutput& systemLog)
    : _queue(queue), _settings(settings), _systemLog(systemLog) {}

LogWriter::~LogWriter() {
    bool started = false;
    {
        std::lock_guard lock(_lifecycleMutex);
        started = _started;
    }
    if (started) {
        Shutdown();
    }
}

bool LogWriter::Start() {
    std::lock_guard lock(_lifecycleMutex);
    if (_started) {
        return false;
    }
    {
        std::lock_guard state(_stateMutex);
        _running = true;
    }
    try {
        _thread = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        std::lock_guard state(_stateMutex);
        _running = false;
        throw std::system_error(error.code(), "thread constructor failed");
    }
    _started = true;
    return true;
}

void LogWriter::EnableWriting() {
    {
        std::lock_guard state(_stateMutex);
        _writeEnabled.exchange(true);
    }
    _wake.notify_all();
}

void LogWriter::Shutdown() {
    {
        std::lock_guard state(_stateMutex);
        _stopRequested = true;
    }
    _wake.notify_all();
    if (_queue.PushPastLimit(FieldsMadeNow(Severity::None, "", "", 0, kStopRecord)) != 0) {
        {
            std::lock_guard state(_stateMutex);
            _stopUnqueued = true;
        }
        _queue.WakeWriter();
    }
    std::lock_guard lock(_lifecycleMutex);
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) {
        _thread.join();
    }
}

bool LogWriter::Flush(std::chrono::milliseconds timeout) {
    const std::uint64_t target = _queue.Accepted();
    std::unique_lock state(_stateMutex);
    // A writer pausing after failed attempts tries again now rather than after its pause.
    _nudged = true;
    _wake.notify_all();
    const auto registered = _flushTargets.insert(target);
    _progress.wait_for(state, timeout, [&] { return _finished >= target || !_running; });
    _flushTargets.erase(registered);
    return _finished >= target;
}

void LogWriter::Run() noexcept {
    while (WaitForWriting()) {
        try {
            if (!WriteReadyRecords()) {
                break;
            }
        } catch (...) {
            // Out of memory while formatting or recovering: a record that fails this way twice in
            // a row is given up, so that the writer moves on.
            _text = std::string();
            _lineEnds = std::vector<std::size_t>();
            if (++_failures > 1) {
                _failures = 0;
                if (DropHeadRecord()) {
                    break;
                }
            }
            PauseAfterFailures(_failures);
        }
    }
    MarkEnded();
}

// Returns false once the writer is to end.
bool LogWriter::WriteReadyRecords() {
    // While the head record keeps failing, looking further would be wasted.
    const std::vector<LogRecord>& records = _queue.PeekReady(_headFailed ? 1 : kBatchRecords);
    if (records.empty()) {
        if (StopUnqueued()) {
            return false;
        }
        if (!_queue.WaitForRecords()) {
            std::this_thread::yield();  // a log call has its number and is filling in its record
        }
        return true;
    }
    // Read after EnableWriting, which SetLogFile precedes.
    const LogFilePaths paths = _settings.Paths();
    const std::uint64_t firstPosition = _queue.Consumed();
    for (std::size_t next = 0; next < records.size();) {
        const LogRecord& record = records[next];
        if (record.kind == kStopRecord) {
            Finish(1);
            return false;
        }
        const std::string& path = PathFor(record, paths);
        EchoOnce(record, firstPosition + next);
        if ((ResolvedOutputs(record) & kFileOutputs) == 0 || path.empty()) {
            Finish(1);
            ++next;
            continue;
        }
        const RunResult run = WriteFileRun(records, next, path, paths);
        if (run.written > 0) {
            _failures = 0;
            _headFailed = false;
            Finish(run.written);
            next += run.written;
        }
        if (run.outcome != Outcome::Written) {
            HandleFailure(path, run.outcome);
            return true;
        }
    }
    if (_text.capacity() > kKeptBufferBytes) {
        _text = std::string();
    }
    return true;
}

// Writes the records from `begin` that go to the same file with one write. The file system is
// asked for the size once; the size is then followed in memory, so that the run ends before the
// record that one-at-a-time writing would have rotated the file for. The lines are formatted
// before the file is looked at: another process that rotates the same log can then move the file
// aside between the look and the write only in the moment between two system calls.
LogWriter::RunResult LogWriter::WriteFileRun(const std::vector<LogRecord>& records,
                                             std::size_t begin, const std::string& path,
                                             const LogFilePaths& paths) {
    FormatRun(records, begin, path, paths);
    // By path, not by descriptor: a deleted file shows here, and a file that another process has
    // moved aside is left for the one now at the path.
    const std::optional<FileStatus> status = _streams.OpenCurrent(path);
    if (!status) {
        return {0, Outcome::Failed};
    }
    const std::uint64_t maxFileSize = _settings.maxFileSize.load();
    if (status->size > maxFileSize) {
        return {0, Outcome::TooLarge};
    }
    std::size_t lines = 1;
    while (lines < _lineEnds.size() && status->size + _lineEnds[lines - 1] <= maxFileSize) {
        ++lines;
    }
    const std::size_t bytes = _lineEnds[lines - 1];
    const std::size_t written = _streams.Append(path, std::string_view(_text).substr(0, bytes));
    const auto complete =
        std::upper_bound(_lineEnds.begin(), _lineEnds.begin() + lines, written) - _lineEnds.begin();
    return {static_cast<std::size_t>(complete),
            written == bytes ? Outcome::Written : Outcome::Failed};
}

// The lines of the records from `begin` on that go to the same file, up to about kRunBytes.
void LogWriter::FormatRun(const std::vector<LogRecord>& records, std::size_t begin,
                          const std::string& path, const LogFilePaths& paths) {
    const std::uint64_t firstPosition = _queue.Consumed();
    _text.clear();
    _lineEnds.clear();
    for (std::size_t i = begin; i < records.size() && _text.size() < kRunBytes; ++i) {
        const LogRecord& record = records[i];
        if (i > begin) {
            if (record.kind == kStopRecord || &PathFor(record, paths) != &path ||
                (ResolvedOutputs(record) & kFileOutputs) == 0) {
                break;
            }
            EchoOnce(record, firstPosition + (i - begin));
        }
        _formatter.AppendLine(_text, record);
        _text += '\n';
        _lineEnds.push_back(_text.size());
    }
}

// The record at the head stays queued and is tried again, on a fresh descriptor.
void LogWriter::HandleFailure(const std::string& path, Outcome outcome) {
    ++_failures;
    _headFailed = true;
    _streams.Drop(path);
    if (!PrepareLogDirectory(path)) {
        _settings.active.exchange(false);
    }
    // With a stop pending, a record gets one immediate second chance (a deleted file or a
    // rotation), never an endless retry that would keep Shutdown waiting.
    if (_failures > 1 && StopRequested()) {
        Finish(1);
        _failures = 0;
    }
    if (outcome == Outcome::TooLarge) {
        const std::int32_t kept = _settings.filesKept.load();
        const RotationResult rotation =
            RotateFullLogFile(path, _settings.maxFileSize.load(),
                              kept > 1 ? static_cast<std::uint32_t>(kept - 1) : 0);
        ReportGivenUpLines(path, rotation);
    }
    PauseAfterFailures(_failures);
}

// Once per file: the log file cannot tell its reader that its earlier lines went, and the facade
// writes nothing about itself into it.
void LogWriter::ReportGivenUpLines(const std::string& path, const RotationResult& rotation) {
    const std::string text = GivenUpLinesText(path, rotation);
    if (text.empty() || !_givenUpReported.insert(path).second) {
        return;
    }
    _systemLog.Write(Severity::Error, "RotateLogFile", text,
                     [this] { return _settings.LogFileName(); });
}

// Returns whether the dropped record was the stop record.
bool LogWriter::DropHeadRecord() {
    try {
        const std::vector<LogRecord>& head = _queue.PeekReady(1);
        if (head.empty()) {
            return false;
        }
        const bool stop = head.front().kind == kStopRecord;
        Finish(1);
        return stop;
    } catch (...) {
        return false;
    }
}

// A record that is written again after a failure is not shown on the console again.
void LogWriter::EchoOnce(const LogRecord& record, std::uint64_t position) {
    if (position < _echoedUpTo) {
        return;
    }
    _echoedUpTo = position + 1;
    if ((ResolvedOutputs(record) & LogOutput::Console) != 0) {
        WriteToConsole(record);
    }
}

std::uint32_t LogWriter::ResolvedOutputs(const LogRecord& record) const {
    return record.outputs == LogOutput::Default ? _settings.outputs.load() : record.outputs;
}

bool LogWriter::WaitForWriting() {
    std::unique_lock state(_stateMutex);
    _wake.wait(state, [this] { return _writeEnabled.load() || _stopRequested; });
    // A writer that was never allowed to write ends at once when asked to stop.
    return _writeEnabled.load();
}

bool LogWriter::StopRequested() {
    std::lock_guard state(_stateMutex);
    return _stopRequested;
}

bool LogWriter::StopUnqueued() {
    std::lock_guard state(_stateMutex);
    return _stopUnqueued;
}

void LogWriter::PauseAfterFailures(std::uint32_t failures) {
    if (failures < 2) {
        return;
    }
    std::unique_lock state(_stateMutex);
    _wake.wait_for(state, PauseAfter(failures), [this] { return _stopRequested || _nudged; });
    _nudged = false;
}

// Takes records off the queue for good and tells the Flush callers whose records are done.
void LogWriter::Finish(std::size_t count) {
    _queue.Consume(count);
    bool targetReached = false;
    {
        std::lock_guard state(_stateMutex);
        _finished += count;
        targetReached = !_flushTargets.empty() && _finished >= *_flushTargets.begin();
    }
    if (targetReached) {
        _progress.notify_all();
    }
}

void LogWriter::MarkEnded() {
    {
        std::lock_guard state(_stateMutex);
        _running = false;
    }
    _progress.notify_all();
}

}  // namespace nimbrel::logging
