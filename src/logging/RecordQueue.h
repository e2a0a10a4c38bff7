#pragma once

// The log records between the log calls and the writer thread. Every thread appends to a lane of
// its own; one atomic word gives each record its place in the order of acceptance and counts the
// bytes queued, so a log call takes no lock and, most of the time, allocates nothing. The writer
// merges the lanes by that order.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "logging/CallerIdentity.h"
#include "logging/LogRecord.h"
#include "logging/ProducerLane.h"

namespace nimbrel::logging {

class RecordQueue {
  public:
    explicit RecordQueue(const LoginNameSystem& loginNames = RealLoginNameSystem());
    ~RecordQueue();
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    // 0 means no limit.
    void SetLimit(std::uint64_t limit);

    // 0 when the record was queued; ENOBUFS when the queue already holds its limit or more (or the
    // record alone is too large to count); ENOMEM when there is no memory for it.
    int Push(const RecordFields& fields);
    // For the record that ends the writer: it must get through even to a full queue.
    int PushPastLimit(const RecordFields& fields);

    // Writer thread. The records that come next in the order of acceptance, at most max, still
    // queued: a record that could not be written stays at the head. Valid until the next call.
    const std::vector<LogRecord>& PeekReady(std::size_t max);
    // Takes the next count records of the last PeekReady off the queue and releases their storage.
    void Consume(std::size_t count);
    // Sleeps until a record may be ready or WakeWriter is called; false when it did not sleep
    // because a record is on its way.
    bool WaitForRecords();
    void WakeWriter();

    std::uint64_t Limit() const;
    // Bytes now queued, as the limit counts them.
    std::uint64_t Current() const;
    // Records accepted so far, and how many of them the writer has taken off.
    std::uint64_t Accepted() const;
    std::uint64_t Consumed() const { return _consumed.load(std::memory_order_acquire); }

  private:
    int Append(const RecordFields& fields, bool pastLimit);
    void AppendTo(ProducerLane& lane, std::byte* slot, std::size_t size,
                  const RecordFields& fields) noexcept;
    int AppendFromEndingThread(const RecordFields& fields, std::size_t size);
    ProducerLane* LaneOfThisThread();
    ProducerLane* AddLaneOfThisThread();
    std::shared_ptr<ProducerLane> RegisterLane(const CallerIdentity& caller);
    void RefreshWriterLanes();
    void DropRetiredLanes();

    const std::uint64_t _id;
    const LoginNameSystem& _loginNames;

    alignas(64) std::atomic<std::uint64_t> _state{0};  // sequence and queued bytes, see .cpp
    alignas(64) std::atomic<std::uint64_t> _limit;
    alignas(64) std::atomic<bool> _writerSleeping{false};

    std::mutex _lanesMutex;
    std::vector<std::shared_ptr<ProducerLane>> _lanes;
    std::atomic<std::uint64_t> _lanesGeneration{0};

    std::mutex _wakeMutex;
    std::condition_variable _wake;
    bool _wakeRequested = false;

    // Writer thread only.
    std::vector<std::shared_ptr<ProducerLane>> _writerLanes;
    std::uint64_t _writerLanesGeneration = ~std::uint64_t{0};
    std::vector<ProducerLane::Peeked> _candidates;
    std::vector<LogRecord> _ready;
    std::size_t _readyConsumed = 0;
    std::atomic<std::uint64_t> _consumed{0};
};

}  // namespace nimbrel::logging
