#pragma once

// One thread's records for one queue: a chain of blocks that only that thread appends to and only
// the writer thread reads and frees. Appending takes no lock and, within a block, no allocation.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/LogRecord.h"

namespace nimbrel::logging {

class ProducerLane {
  public:
    // Records smaller than this share a block; a larger one gets a block of its own.
    static constexpr std::size_t kBlockSize = 8192;

    struct Peeked {
        std::uint32_t sequence;
        std::uint32_t size;
        ProducerLane* lane;
        LogRecord record;
    };

    // Allocates the first block: throws std::bad_alloc.
    ProducerLane(std::uint64_t queueId, std::string userName, std::uint64_t threadId);
    ~ProducerLane();
    ProducerLane(const ProducerLane&) = delete;
    ProducerLane& operator=(const ProducerLane&) = delete;

    // The bytes a record occupies in a block, which is also what the queue's limit counts.
    static std::size_t EntrySize(const RecordFields& fields);

    // Owning thread. Reserve makes room for one entry (nullptr when no memory is left); Publish
    // fills it and makes it visible to the writer. Nothing can fail between the two.
    std::byte* Reserve(std::size_t size) noexcept;
    void Publish(std::byte* slot, std::size_t size, std::uint32_t sequence,
                 const RecordFields& fields) noexcept;
    // The thread has ended: once drained, the lane may go.
    void Retire() noexcept { _retired.store(true, std::memory_order_release); }

    // Writer thread. Appends at most max published records, from the first not yet consumed.
    void Peek(std::size_t max, std::vector<Peeked>& out) const;
    // Takes the first count records off and frees the blocks left behind.
    void Consume(std::size_t count) noexcept;
    bool Drained() const noexcept;
    bool Retired() const noexcept { return _retired.load(std::memory_order_acquire); }

    // The queue this lane belongs to; set to 0 when that queue is destroyed.
    std::uint64_t QueueId() const noexcept { return _queueId.load(std::memory_order_acquire); }
    void Orphan() noexcept { _queueId.store(0, std::memory_order_release); }

    // Block storage held by all lanes of the process, in bytes.
    static std::uint64_t StorageBytes() noexcept;

  private:
    struct Block;
    Block* NewBlock(std::size_t size);
    void Release(Block* block) noexcept;
    void FreePassedBlocks() noexcept;

    const std::string _userName;
    const std::uint64_t _threadId;
    std::atomic<std::uint64_t> _queueId;
    std::atomic<bool> _retired{false};
    // One drained block kept for the owning thread's next one: no allocation, and no fresh pages
    // to fault in, while a thread logs steadily.
    std::atomic<Block*> _spare{nullptr};

    // Owning thread only.
    alignas(64) Block* _tail = nullptr;
    std::size_t _tailUsed = 0;

    // Writer thread only.
    alignas(64) Block* _head = nullptr;
    std::size_t _headOffset = 0;
};

}  // namespace nimbrel::logging
