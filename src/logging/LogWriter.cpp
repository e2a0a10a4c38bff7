// The Logger's writer thread: takes the records in order, writes them, recovers failing files and
// rotates full ones.

#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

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

}  // namespace

struct Logger::WriterState {
    LogFileStreams streams;
    LineFormatter formatter;
    std::string text;                   // the lines of one run, written at once
    std::vector<std::size_t> lineEnds;  // where each line of `text` ends
    std::uint32_t failures = 0;         // consecutive attempts that wrote nothing
    bool headFailed = false;            // the last attempt wrote nothing
    std::uint64_t echoedUpTo = 0;       // records before this position are on the console already
    std::set<std::string> givenUpReported;  // files whose given-up lines the system log was told of
};

void Logger::RunWriter() noexcept {
    WriterState state;
    while (WaitForWriting()) {
        try {
            if (!WriteReadyRecords(state)) {
                break;
            }
        } catch (...) {
            // Out of memory while formatting or recovering: a record that fails this way twice in
            // a row is given up, so that the writer moves on.
            state.text = std::string();
            state.lineEnds = std::vector<std::size_t>();
            if (++state.failures > 1) {
                state.failures = 0;
                if (DropHeadRecord()) {
                    break;
                }
            }
            PauseAfterFailures(state.failures);
        }
    }
    MarkWriterEnded();
}

// Returns false once the writer is to end.
bool Logger::WriteReadyRecords(WriterState& state) {
    // While the head record keeps failing, looking further would be wasted.
    const std::vector<LogRecord>& records = _queue.PeekReady(state.headFailed ? 1 : kBatchRecords);
    if (records.empty()) {
        if (StopUnqueued()) {
            return false;
        }
        if (!_queue.WaitForRecords()) {
            std::this_thread::yield();  // a log call has its number and is filling in its record
        }
        return true;
    }
    // The writer reads the paths after EnableWriting, which SetLogFile precedes.
    const std::string mainPath = LogFilePath();
    const std::string configurationPath = ConfigurationLogPath();
    const std::uint64_t firstPosition = _queue.Consumed();
    for (std::size_t next = 0; next < records.size();) {
        const LogRecord& record = records[next];
        if (record.kind == kStopRecord) {
            Finish(1);
            return false;
        }
        const std::string& path =
            (record.outputs & LogOutput::ConfigurationFile) != 0 ? configurationPath : mainPath;
        EchoOnce(record, firstPosition + next, state);
        if ((ResolvedOutputs(record) & kFileOutputs) == 0 || path.empty()) {
            Finish(1);
            ++next;
            continue;
        }
        const RunResult run = WriteFileRun(records, next, path, mainPath, configurationPath, state);
        if (run.written > 0) {
            state.failures = 0;
            state.headFailed = false;
            Finish(run.written);
            next += run.written;
        }
        if (run.outcome != Outcome::Written) {
            HandleFailure(path, run.outcome, state);
            return true;
        }
    }
    if (state.text.capacity() > kKeptBufferBytes) {
        state.text = std::string();
    }
    return true;
}

// Writes the records from `begin` that go to the same file with one write. The file system is
// asked for the size once; the size is then followed in memory, so that the run ends before the
// record that one-at-a-time writing would have rotated the file for. The lines are formatted
// before the file is looked at: another process that rotates the same log can then move the file
// aside between the look and the write only in the moment between two system calls.
Logger::RunResult Logger::WriteFileRun(const std::vector<LogRecord>& records, std::size_t begin,
                                       const std::string& path, const std::string& mainPath,
                                       const std::string& configurationPath, WriterState& state) {
    FormatRun(records, begin, path, mainPath, configurationPath, state);
    // By path, not by descriptor: a deleted file shows here, and a file that another process has
    // moved aside is left for the one now at the path.
    const std::optional<FileStatus> status = state.streams.OpenCurrent(path);
    if (!status) {
        return {0, Outcome::Failed};
    }
    const std::uint64_t maxFileSize = _maxFileSize.load();
    if (status->size > maxFileSize) {
        return {0, Outcome::TooLarge};
    }
    std::size_t lines = 1;
    while (lines < state.lineEnds.size() &&
           status->size + state.lineEnds[lines - 1] <= maxFileSize) {
        ++lines;
    }
    const std::size_t bytes = state.lineEnds[lines - 1];
    const std::size_t written =
        state.streams.Append(path, std::string_view(state.text).substr(0, bytes));
    const auto complete =
        std::upper_bound(state.lineEnds.begin(), state.lineEnds.begin() + lines, written) -
        state.lineEnds.begin();
    return {static_cast<std::size_t>(complete),
            written == bytes ? Outcome::Written : Outcome::Failed};
}

// The lines of the records from `begin` on that go to the same file, up to about kRunBytes.
void Logger::FormatRun(const std::vector<LogRecord>& records, std::size_t begin,
                       const std::string& path, const std::string& mainPath,
                       const std::string& configurationPath, WriterState& state) {
    const std::uint64_t firstPosition = _queue.Consumed();
    state.text.clear();
    state.lineEnds.clear();
    for (std::size_t i = begin; i < records.size() && state.text.size() < kRunBytes; ++i) {
        const LogRecord& record = records[i];
        if (i > begin) {
            const std::string& chosen =
                (record.outputs & LogOutput::ConfigurationFile) != 0 ? configurationPath : mainPath;
            if (record.kind == kStopRecord || &chosen != &path ||
                (ResolvedOutputs(record) & kFileOutputs) == 0) {
                break;
            }
            EchoOnce(record, firstPosition + (i - begin), state);
        }
        state.formatter.AppendLine(state.text, record);
        state.text += '\n';
        state.lineEnds.push_back(state.text.size());
    }
}

// The record at the head stays queued and is tried again, on a fresh descriptor.
void Logger::HandleFailure(const std::string& path, Outcome outcome, WriterState& state) {
    ++state.failures;
    state.headFailed = true;
    state.streams.Drop(path);
    PrepareLogDirectory(path);
    // With a stop pending, a record gets one immediate second chance (a deleted file or a
    // rotation), never an endless retry that would keep Shutdown waiting.
    if (state.failures > 1 && StopRequested()) {
        Finish(1);
        state.failures = 0;
    }
    if (outcome == Outcome::TooLarge) {
        const std::int32_t kept = _filesKept.load();
        const RotationResult rotation = RotateFullLogFile(
            path, _maxFileSize.load(), kept > 1 ? static_cast<std::uint32_t>(kept - 1) : 0);
        ReportGivenUpLines(path, rotation, state);
    }
    PauseAfterFailures(state.failures);
}

// Once per file: the log file cannot tell its reader that its earlier lines went, and the facade
// writes nothing about itself into it.
void Logger::ReportGivenUpLines(const std::string& path, const RotationResult& rotation,
                                WriterState& state) {
    const std::string text = GivenUpLinesText(path, rotation);
    if (text.empty() || !state.givenUpReported.insert(path).second) {
        return;
    }
    _systemLog.Write(Severity::Error, "RotateLogFile", text,
                     [this] { return SystemLogCategory(); });
}

// Returns whether the dropped record was the stop record.
bool Logger::DropHeadRecord() {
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
void Logger::EchoOnce(const LogRecord& record, std::uint64_t position, WriterState& state) {
    if (position < state.echoedUpTo) {
        return;
    }
    state.echoedUpTo = position + 1;
    if ((ResolvedOutputs(record) & LogOutput::Console) != 0) {
        WriteToConsole(record);
    }
}

std::uint32_t Logger::ResolvedOutputs(const LogRecord& record) const {
    return record.outputs == LogOutput::Default ? _outputs.load() : record.outputs;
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

bool Logger::StopUnqueued() {
    std::lock_guard state(_stateMutex);
    return _stopUnqueued;
}

void Logger::PauseAfterFailures(std::uint32_t failures) {
    if (failures < 2) {
        return;
    }
    std::unique_lock state(_stateMutex);
    _writerWake.wait_for(state, PauseAfter(failures), [this] { return _stopRequested || _nudged; });
    _nudged = false;
}

// Takes records off the queue for good and tells the Flush callers whose records are done.
void Logger::Finish(std::size_t count) {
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

void Logger::MarkWriterEnded() {
    {
        std::lock_guard state(_stateMutex);
        _writerRunning = false;
    }
    _progress.notify_all();
}

}  // namespace nimbrel::logging
