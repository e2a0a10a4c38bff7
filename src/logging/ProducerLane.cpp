/*
 * Keeps one producer thread's log entries as a chain of byte blocks. The owning thread calls
 * Reserve and then Publish with the same size: the first returns a slot at the tail, the second
 * fills it and moves the block's published mark. The writer thread reads from its own head
 * position with Peek, then drops what it read with Consume, which frees blocks it has passed or
 * keeps one of them as the single spare for the owner to reuse. The two threads meet only through
 * each block's published and next atomics and the spare pointer. A process-wide counter tracks the
 * bytes held by all blocks.
 */
#include "logging/ProducerLane.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace nimbrel::logging {

namespace {

// Prefix of every entry, with the source and message bytes following it directly. It is copied in
// and out with memcpy rather than placed in the byte array. size is the padded length of the whole
// entry, which the reader adds to its offset to reach the next entry.
struct EntryHeader {
    std::uint32_t size;
    std::uint32_t sequence;
    std::int64_t time;
    std::int32_t severity;
    std::uint32_t outputs;
    std::uint32_t sourceLength;
    std::uint32_t messageLength;
    std::uint8_t kind;
};

// Every entry size is a multiple of this, so each header starts at an offset that is a multiple of
// it within its block.
constexpr std::size_t kEntryAlignment = alignof(EntryHeader);

// Only a statistic, so relaxed ordering is enough; each Block adds its capacity on creation and
// subtracts it on destruction.
std::atomic<std::uint64_t> storageBytes{0};

}  // namespace

struct ProducerLane::Block {
    explicit Block(std::size_t size)
        : data(std::make_unique_for_overwrite<std::byte[]>(size)), capacity(size) {
        storageBytes.fetch_add(capacity, std::memory_order_relaxed);
    }
    ~Block() { storageBytes.fetch_sub(capacity, std::memory_order_relaxed); }

    const std::unique_ptr<std::byte[]> data;
    // kBlockSize for shared blocks, larger only for a block made for one oversized entry; Release
    // uses this to decide whether a block may be recycled.
    const std::size_t capacity;
    // End of the entries the owning thread has finished; the writer reads up to here.
    std::atomic<std::size_t> published{0};
    // Set once the owning thread has moved on; `published` is final from then on.
    std::atomic<Block*> next{nullptr};
};

ProducerLane::ProducerLane(std::uint64_t queueId, std::string userName, std::uint64_t threadId)
    : _userName(std::move(userName)), _threadId(threadId), _queueId(queueId) {
    // The lane always has a block, so Reserve, Peek and Consume dereference _tail and _head
    // without a null check.
    _tail = std::make_unique<Block>(kBlockSize).release();
    _head = _tail;
}

ProducerLane::~ProducerLane() {
    // Frees the spare and every block still chained from _head; blocks before _head were already
    // handed to Release.
    std::unique_ptr<Block> spare(_spare.load(std::memory_order_acquire));
    for (Block* block = _head; block != nullptr;) {
        std::unique_ptr<Block> owned(block);
        block = owned->next.load(std::memory_order_acquire);
    }
}

// Header plus text, rounded up to the alignment: with a 40-byte header and alignment 8, a 3-byte
// source and a 20-byte message give 63, stored as 64.
std::size_t ProducerLane::EntrySize(const RecordFields& fields) {
    const std::size_t size = sizeof(EntryHeader) + fields.source.size() + fields.message.size();
    return (size + kEntryAlignment - 1) / kEntryAlignment * kEntryAlignment;
}

// Returns the slot without advancing _tailUsed; Publish does that, so an unused reservation costs
// nothing.
std::byte* ProducerLane::Reserve(std::size_t size) noexcept {
    if (_tailUsed + size <= _tail->capacity) {
        return _tail->data.get() + _tailUsed;
    }
    Block* fresh = nullptr;
    try {
        // Normal sizes may get the spare; an oversized entry gets a block of exactly its size.
        // bad_alloc is caught because this function is noexcept.
        fresh = NewBlock(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Linking the new block tells the writer that the old block's published value is now final.
    _tail->next.store(fresh, std::memory_order_release);
    _tail = fresh;
    _tailUsed = 0;
    return fresh->data.get();
}

void ProducerLane::Publish(std::byte* slot, std::size_t size, std::uint32_t sequence,
                           const RecordFields& fields) noexcept {
    const EntryHeader header{static_cast<std::uint32_t>(size),
                             sequence,
                             fields.time,
                             fields.severity,
                             fields.outputs,
                             static_cast<std::uint32_t>(fields.source.size()),
                             static_cast<std::uint32_t>(fields.message.size()),
                             fields.kind};
    std::memcpy(slot, &header, sizeof header);
    std::byte* text = slot + sizeof header;
    // An empty string_view may have a null data pointer, which memcpy must not receive.
    if (!fields.source.empty()) {
        std::memcpy(text, fields.source.data(), fields.source.size());
    }
    if (!fields.message.empty()) {
        std::memcpy(text + fields.source.size(), fields.message.data(), fields.message.size());
    }
    _tailUsed += size;
    // The release store makes the header and text bytes visible to the writer's acquire load in
    // Peek before it reads them.
    _tail->published.store(_tailUsed, std::memory_order_release);
    if (size > kBlockSize) {
        // A block of its own is full at once; moving on lets the writer free it after this record
        // rather than keeping it for the thread's next call.
        try {
            Block* fresh = NewBlock(kBlockSize);
            _tail->next.store(fresh, std::memory_order_release);
            _tail = fresh;
            _tailUsed = 0;
        } catch (const std::bad_alloc&) {
        }
    }
}

// Reads without moving the writer's position, so a record that fails to be written can be peeked
// again. The string_views point into block memory and stay valid only until Consume passes that
// block.
void ProducerLane::Peek(std::size_t max, std::vector<Peeked>& out) const {
    const Block* block = _head;
    std::size_t offset = _headOffset;
    for (std::size_t taken = 0; taken < max;) {
        if (offset < block->published.load(std::memory_order_acquire)) {
            EntryHeader header;
            std::memcpy(&header, block->data.get() + offset, sizeof header);
            const char* text =
                reinterpret_cast<const char*>(block->data.get() + offset) + sizeof header;
            LogRecord record;
            record.source = std::string_view(text, header.sourceLength);
            record.message = std::string_view(text + header.sourceLength, header.messageLength);
            record.userName = _userName;
            record.threadId = _threadId;
            record.time = header.time;
            record.severity = header.severity;
            record.outputs = header.outputs;
            record.kind = header.kind;
            out.push_back(
                Peeked{header.sequence, header.size, const_cast<ProducerLane*>(this), record});
            offset += header.size;
            ++taken;
            continue;
        }
        const Block* next = block->next.load(std::memory_order_acquire);
        // No next block means the owner may still append here; stop rather than wait.
        if (next == nullptr) {
            break;
        }
        // The owner may have finished an entry here just before it moved on.
        if (offset < block->published.load(std::memory_order_acquire)) {
            continue;
        }
        block = next;
        offset = 0;
    }
}

// Walks the same path as Peek, advancing _headOffset by each header's size and releasing each
// block it leaves.
void ProducerLane::Consume(std::size_t count) noexcept {
    while (count > 0) {
        if (_headOffset < _head->published.load(std::memory_order_acquire)) {
            EntryHeader header;
            std::memcpy(&header, _head->data.get() + _headOffset, sizeof header);
            _headOffset += header.size;
            --count;
            continue;
        }
        Block* next = _head->next.load(std::memory_order_acquire);
        if (next == nullptr) {
            return;  // never more than was peeked
        }
        if (_headOffset < _head->published.load(std::memory_order_acquire)) {
            continue;
        }
        Release(_head);
        _head = next;
        _headOffset = 0;
    }
    // If the last consumed entry ended a block that already has a successor, that block is
    // released now rather than on the next call.
    FreePassedBlocks();
}

void ProducerLane::FreePassedBlocks() noexcept {
    for (;;) {
        Block* next = _head->next.load(std::memory_order_acquire);
        if (next == nullptr || _headOffset < _head->published.load(std::memory_order_acquire)) {
            return;
        }
        Release(_head);
        _head = next;
        _headOffset = 0;
    }
}

ProducerLane::Block* ProducerLane::NewBlock(std::size_t size) {
    if (size <= kBlockSize) {
        // Only normal-sized requests take the spare; the exchange ensures that just one side holds
        // it at a time.
        if (Block* spare = _spare.exchange(nullptr, std::memory_order_acquire)) {
            return spare;
        }
    }
    // A request below kBlockSize still gets a full block so later entries can share it.
    return std::make_unique<Block>(std::max(kBlockSize, size)).release();
}

// Writer thread: a passed block becomes the spare, unless it is oversized or a spare is waiting.
void ProducerLane::Release(Block* block) noexcept {
    std::unique_ptr<Block> owned(block);
    if (owned->capacity != kBlockSize || _spare.load(std::memory_order_relaxed) != nullptr) {
        return;
    }
    // Reset before the release exchange so the owner sees an empty, unlinked block when it takes
    // the spare.
    owned->published.store(0, std::memory_order_relaxed);
    owned->next.store(nullptr, std::memory_order_relaxed);
    // If another spare was stored in the meantime, the one returned by the exchange is freed here.
    owned.reset(_spare.exchange(owned.release(), std::memory_order_release));
}

bool ProducerLane::Drained() const noexcept {
    // Both the head's entries are all consumed and no later block exists; with Retired, this tells
    // the queue the lane can be dropped.
    return _headOffset == _head->published.load(std::memory_order_acquire) &&
           _head->next.load(std::memory_order_acquire) == nullptr;
}

std::uint64_t ProducerLane::StorageBytes() noexcept {
    return storageBytes.load(std::memory_order_relaxed);
}

}  // namespace nimbrel::logging
