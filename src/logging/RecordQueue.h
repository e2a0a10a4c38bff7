#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "logging/LogRecord.h"

namespace nimbrel::logging {

// First-in first-out queue of log records, bounded by the accounted bytes it holds.
class RecordQueue {
  public:
    // 0 means no limit.
    void SetLimit(std::uint64_t limit);

    // 0 when the record was queued, ENOBUFS when the queue already holds its limit or more.
    int Push(LogRecord record);
    int PushFront(LogRecord record);
    // For the record that ends the writer: it must get through even to a full queue.
    void PushPastLimit(LogRecord record);

    // Waits while the queue is empty.
    LogRecord Pop();
    // Releases the storage a burst left behind, once the queue has drained.
    void ShrinkIfIdle();

    std::uint64_t Limit() const;
    std::uint64_t Current() const;
    std::uint64_t Peak() const;
    // Records ever accepted at the tail; the writer's progress is measured against it.
    std::uint64_t Accepted() const;

  private:
    enum class End { Front, Back };

    bool AtLimitNoLock() const;
    void InsertNoLock(LogRecord record, End end);
    void ShrinkIfIdleNoLock();

    mutable std::mutex _mutex;
    std::condition_variable _notEmpty;
    std::deque<LogRecord> _records;
    std::uint64_t _current = 0;
    std::uint64_t _peak = 0;
    std::uint64_t _limit = 0;
    std::uint64_t _accepted = 0;
};

}  // namespace nimbrel::logging
