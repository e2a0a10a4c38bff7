#include "browser/InboundMessageQueue.h"

#include <cerrno>
#include <utility>

namespace nimbrel::browser {

namespace {

constexpr std::uint64_t kAllocationHeader = sizeof(std::size_t);

// Without a limit to derive it from, storage is released once a burst passed half a megabyte.
constexpr std::uint64_t kDefaultShrinkThreshold = 524288;

std::uint64_t ShrinkThreshold(std::uint64_t limit) {
    return limit >= 20 ? limit / 20 : kDefaultShrinkThreshold;
}

}  // namespace

// Charging the capacity alone let a flood of short messages pin more than twice the limit: a short
// text costs its whole element, not the few bytes of its inline buffer.
std::uint64_t InboundMessageQueue::Charge(const std::string& text) {
    static const std::size_t inlineCapacity = std::string().capacity();
    const std::uint64_t element = sizeof(std::string);
    if (text.capacity() <= inlineCapacity) {
        return element;
    }
    return element + text.capacity() + 1 + kAllocationHeader;
}

void InboundMessageQueue::SetLimit(std::uint64_t limit) {
    std::lock_guard lock(_mutex);
    _limit = limit;
}

int InboundMessageQueue::Push(std::string text) {
    {
        std::lock_guard lock(_mutex);
        if (_limit != 0 && _bytes >= _limit) {
            return ENOBUFS;
        }
        _bytes += Charge(text);
        _items.push_back(std::move(text));
        if (_bytes > _peak) {
            _peak = _bytes;
        }
    }
    _condition.notify_one();
    return 0;
}

bool InboundMessageQueue::WaitForData(std::uint32_t milliseconds) {
    return WaitForDataUntil(std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(milliseconds));
}

bool InboundMessageQueue::WaitForDataUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(_mutex);
    return _condition.wait_until(lock, deadline, [this] { return !_items.empty(); });
}

std::size_t InboundMessageQueue::Size() const {
    std::lock_guard lock(_mutex);
    return _items.size();
}

std::string InboundMessageQueue::Pop() {
    std::unique_lock lock(_mutex);
    _condition.wait(lock, [this] { return !_items.empty(); });
    std::string text = std::move(_items.front());
    _items.pop_front();
    const std::uint64_t charge = Charge(text);
    _bytes = charge > _bytes ? 0 : _bytes - charge;
    ShrinkIfIdleNoLock();
    return text;
}

void InboundMessageQueue::Clear() {
    std::lock_guard lock(_mutex);
    std::deque<std::string>().swap(_items);
    _bytes = 0;
    _peak = 0;
}

void InboundMessageQueue::ShrinkIfIdle() {
    std::lock_guard lock(_mutex);
    ShrinkIfIdleNoLock();
}

std::uint64_t InboundMessageQueue::Bytes() const {
    std::lock_guard lock(_mutex);
    return _bytes;
}

std::uint64_t InboundMessageQueue::Peak() const {
    std::lock_guard lock(_mutex);
    return _peak;
}

// A drained deque keeps the blocks of its largest burst unless it is replaced.
void InboundMessageQueue::ShrinkIfIdleNoLock() {
    if (_items.empty() && _peak > ShrinkThreshold(_limit)) {
        std::deque<std::string>().swap(_items);
        _peak = 0;
        _bytes = 0;
    }
}

}  // namespace nimbrel::browser
