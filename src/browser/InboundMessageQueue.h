#pragma once

// The texts the browser extension sent, oldest first, with the bytes they pin accounted so that
// unsolicited or unread messages cannot take more than the limit (plus one message).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace nimbrel::browser {

// The limit the channel sets when it starts; also the largest frame it accepts from the browser.
inline constexpr std::uint64_t kInboundByteLimit = 10485760;

class InboundMessageQueue {
  public:
    // 0 means no limit.
    void SetLimit(std::uint64_t limit);

    // 0 when the text was queued, ENOBUFS when the queue already holds its limit or more. The test
    // comes before the addition, so one text may take the queue past its limit.
    int Push(std::string text);
    // Whether the queue holds a text, waiting for one at most `milliseconds` (monotonic clock).
    bool WaitForData(std::uint32_t milliseconds);
    bool WaitForDataUntil(std::chrono::steady_clock::time_point deadline);
    std::size_t Size() const;
    // The oldest text, removed; waits while the queue is empty.
    std::string Pop();
    void Clear();
    // Releases the storage a burst left behind, once the queue has drained.
    void ShrinkIfIdle();

    // What the queued texts are charged: the capacity of the storage that holds each one.
    std::uint64_t Bytes() const;
    // The highest charge since storage was last released.
    std::uint64_t Peak() const;

    // The charge of one text: the queue element that holds it and, for a text longer than the
    // inline buffer, its heap block (capacity, terminator and the allocator's header word).
    static std::uint64_t Charge(const std::string& text);

  private:
    void ShrinkIfIdleNoLock();

    mutable std::mutex _mutex;
    std::condition_variable _condition;
    std::deque<std::string> _items;
    std::uint64_t _bytes = 0;
    std::uint64_t _peak = 0;
    std::uint64_t _limit = 0;
};

}  // namespace nimbrel::browser
