#include "logging/RecordQueue.h"

#include <cerrno>
#include <utility>

namespace nimbrel::logging {

namespace {

// Without a limit to derive it from, storage is released once a burst passed half a megabyte.
constexpr std::uint64_t kDefaultShrinkThreshold = 524288;

std::uint64_t ShrinkThreshold(std::uint64_t limit) {
    return limit >= 20 ? limit / 20 : kDefaultShrinkThreshold;
}

}  // namespace

void RecordQueue::SetLimit(std::uint64_t limit) {
    std::lock_guard lock(_mutex);
    _limit = limit;
}

int RecordQueue::Push(LogRecord record) {
    std::lock_guard lock(_mutex);
    if (AtLimitNoLock()) {
        return ENOBUFS;
    }
    InsertNoLock(std::move(record), End::Back);
    ++_accepted;
    return 0;
}

int RecordQueue::PushFront(LogRecord record) {
    std::lock_guard lock(_mutex);
    if (AtLimitNoLock()) {
        return ENOBUFS;
    }
    InsertNoLock(std::move(record), End::Front);
    return 0;
}

void RecordQueue::PushPastLimit(LogRecord record) {
    std::lock_guard lock(_mutex);
    InsertNoLock(std::move(record), End::Back);
    ++_accepted;
}

LogRecord RecordQueue::Pop() {
    std::unique_lock lock(_mutex);
    _notEmpty.wait(lock, [this] { return !_records.empty(); });
    LogRecord record = std::move(_records.front());
    _records.pop_front();
    const std::uint64_t size = AccountedSize(record);
    _current = size > _current ? 0 : _current - size;
    ShrinkIfIdleNoLock();
    return record;
}

void RecordQueue::ShrinkIfIdle() {
    std::lock_guard lock(_mutex);
    ShrinkIfIdleNoLock();
}

std::uint64_t RecordQueue::Limit() const {
    std::lock_guard lock(_mutex);
    return _limit;
}

std::uint64_t RecordQueue::Current() const {
    std::lock_guard lock(_mutex);
    return _current;
}

std::uint64_t RecordQueue::Peak() const {
    std::lock_guard lock(_mutex);
    return _peak;
}

std::uint64_t RecordQueue::Accepted() const {
    std::lock_guard lock(_mutex);
    return _accepted;
}

bool RecordQueue::AtLimitNoLock() const {
    return _limit != 0 && _current >= _limit;
}

void RecordQueue::InsertNoLock(LogRecord record, End end) {
    _current += AccountedSize(record);
    if (_current > _peak) {
        _peak = _current;
    }
    if (end == End::Front) {
        _records.push_front(std::move(record));
    } else {
        _records.push_back(std::move(record));
    }
    _notEmpty.notify_one();
}

// A drained deque keeps the blocks of its largest burst unless it is replaced.
void RecordQueue::ShrinkIfIdleNoLock() {
    if (_records.empty() && _peak > ShrinkThreshold(_limit)) {
        std::deque<LogRecord>().swap(_records);
        _peak = 0;
        _current = 0;
    }
}

}  // namespace nimbrel::logging
