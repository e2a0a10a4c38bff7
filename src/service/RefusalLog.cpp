#include "service/RefusalLog.h"

#include <system_error>

namespace nimbrel::service {

namespace {

using Clock = RefusalWarnings::Clock;

constexpr std::chrono::seconds kPauseAfterFailure{1};

}  // namespace

RefusalLog::RefusalLog(Clock::duration interval, std::size_t namedUsers, Writer write)
    : _warnings(interval, namedUsers), _write(std::move(write)) {}

RefusalLog::~RefusalLog() {
    {
        std::lock_guard lock(_mutex);
        _ending = true;
    }
    _dueChanged.notify_all();
    if (_summaryWriter) {
        _summaryWriter->join();
    }
}

void RefusalLog::Refused(uid_t user, const std::string& pidText) {
    std::lock_guard lock(_mutex);
    const std::optional<Clock::time_point> due = _warnings.NextDue();
    WriteAll(_warnings.Refuse(user, pidText, Clock::now()));
    if (_warnings.NextDue() != due) {
        StartSummaryWriter();
        _dueChanged.notify_one();
    }
}

void RefusalLog::WritePending() {
    std::lock_guard lock(_mutex);
    WriteAll(_warnings.TakeAll());
}

// Under the lock, so that no summary overtakes the line it sums up.
void RefusalLog::WriteAll(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        _write(line);
    }
}

// Without a thread (none could be started) the summaries come with the next refusal or at the end.
void RefusalLog::StartSummaryWriter() {
    if (_summaryWriter) {
        return;
    }
    try {
        _summaryWriter.emplace([this] { RunSummaryWriter(); });
    } catch (const std::system_error&) {
    }
}

void RefusalLog::RunSummaryWriter() noexcept {
    std::unique_lock lock(_mutex);
    while (!_ending) {
        const std::optional<Clock::time_point> due = _warnings.NextDue();
        if (!due) {
            _dueChanged.wait(lock);
        } else if (_dueChanged.wait_until(lock, *due) == std::cv_status::timeout) {
            try {
                WriteAll(_warnings.TakeDue(Clock::now()));
            } catch (...) {
                // Out of memory: the summaries of this round may be lost; the wait keeps a count
                // that is still due from turning this loop into a spin.
                _dueChanged.wait_for(lock, kPauseAfterFailure);
            }
        }
    }
}

}  // namespace nimbrel::service
