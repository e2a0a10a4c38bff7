#include "logging/RecordQueue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "logging/CallerIdentity.h"

namespace nimbrel::logging {

namespace {

// The state word: the next sequence number in the top bits, the queued bytes below. One atomic
// addition gives a record its place and counts it, so concurrent log calls meet on one cache line
// once. Sequence numbers wrap; the writer compares them relative to the next one it expects, which
// stays unambiguous because the bytes bound how many records can be queued at once.
constexpr unsigned kBytesBits = 38;
constexpr std::uint64_t kBytesMask = (std::uint64_t{1} << kBytesBits) - 1;
constexpr std::uint64_t kSequenceUnit = std::uint64_t{1} << kBytesBits;
constexpr std::uint32_t kSequenceMask = (std::uint32_t{1} << (64 - kBytesBits)) - 1;
// "No limit" still stops at 1 GiB: entries of at least 40 bytes then number far fewer than the
// 2^26 sequence numbers. A record of 2 GiB or more is refused, so that even many concurrent calls
// that pass the limit test together cannot carry the byte count into the sequence bits.
constexpr std::uint64_t kHardLimit = std::uint64_t{1} << 30;
constexpr std::size_t kLargestEntry = std::size_t{1} << 31;

std::uint32_t SequenceOf(std::uint64_t state) {
    return static_cast<std::uint32_t>(state >> kBytesBits) & kSequenceMask;
}

std::uint64_t BytesOf(std::uint64_t state) {
    return state & kBytesMask;
}

std::uint64_t EffectiveLimit(std::uint64_t limit) {
    return limit == 0 ? kHardLimit : std::min(limit, kHardLimit);
}

constexpr std::chrono::microseconds kGatherTime{500};

std::atomic<std::uint64_t> nextQueueId{1};

// A login name that could not be read is asked for again, but not on every call of a thread
// that keeps logging while the shortage lasts.
constexpr std::chrono::milliseconds kLoginNameRetry{100};

// Set once the thread's lanes are gone: a thread may still log while it ends (from the destructor
// of another thread-local object, or from an exit handler on the main thread).
thread_local bool threadLanesGone = false;

struct OwnLane {
    std::shared_ptr<ProducerLane> lane;
    bool nameSettled = true;  // false while the login name could not be read
    std::chrono::steady_clock::time_point nextNameRead;
};

// A thread's lanes, one per queue it has logged to. Ending the thread retires them; the writer of
// each queue frees a retired lane once it has written what the lane holds.
struct ThreadLanes {
    // The lane of the queue logged to last, once its caller's identity is settled.
    std::uint64_t lastQueueId = 0;
    ProducerLane* lastLane = nullptr;
    std::vector<OwnLane> lanes;

    ~ThreadLanes() {
        threadLanesGone = true;
        for (const OwnLane& own : lanes) {
            own.lane->Retire();
        }
    }
};

thread_local ThreadLanes threadLanes;

}  // namespace

RecordQueue::RecordQueue(const LoginNameSystem& loginNames)
    : _id(nextQueueId.fetch_add(1)), _loginNames(loginNames), _limit(EffectiveLimit(0)) {}

RecordQueue::~RecordQueue() {
    std::lock_guard lock(_lanesMutex);
    for (const auto& lane : _lanes) {
        lane->Orphan();
    }
}

void RecordQueue::SetLimit(std::uint64_t limit) {
    _limit.store(EffectiveLimit(limit));
}

int RecordQueue::Push(const RecordFields& fields) {
    return Append(fields, false);
}

int RecordQueue::PushPastLimit(const RecordFields& fields) {
    return Append(fields, true);
}

int RecordQueue::Append(const RecordFields& fields, bool pastLimit) {
    const std::size_t size = ProducerLane::EntrySize(fields);
    if (size >= kLargestEntry) {
        return ENOBUFS;
    }
    if (!pastLimit &&
        BytesOf(_state.load(std::memory_order_relaxed)) >= _limit.load(std::memory_order_relaxed)) {
        return ENOBUFS;
    }
    if (threadLanesGone) {
        return AppendFromEndingThread(fields, size);
    }
    ProducerLane* lane = LaneOfThisThread();
    std::byte* slot = lane != nullptr ? lane->Reserve(size) : nullptr;
    if (slot == nullptr) {
        return ENOMEM;
    }
    AppendTo(*lane, slot, size, fields);
    return 0;
}

// Nothing can fail here: the writer waits for every sequence number that was taken.
void RecordQueue::AppendTo(ProducerLane& lane, std::byte* slot, std::size_t size,
                           const RecordFields& fields) noexcept {
    const std::uint64_t before = _state.fetch_add(kSequenceUnit + size);
    lane.Publish(slot, size, SequenceOf(before), fields);
    if (_writerSleeping.load()) {
        WakeWriter();
    }
}

// Rare and late: a lane of its own for the one record, retired at once.
int RecordQueue::AppendFromEndingThread(const RecordFields& fields, std::size_t size) {
    std::shared_ptr<ProducerLane> lane;
    std::byte* slot = nullptr;
    try {
        lane = RegisterLane(ReadCallerIdentity(_loginNames));
        slot = lane->Reserve(size);
        if (slot == nullptr) {
            lane->Retire();
            return ENOMEM;
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    AppendTo(*lane, slot, size, fields);
    lane->Retire();
    return 0;
}

ProducerLane* RecordQueue::LaneOfThisThread() {
    ThreadLanes& mine = threadLanes;
    if (mine.lastQueueId == _id) {
        return mine.lastLane;
    }
    return AddLaneOfThisThread();
}

// The first call of a thread for this queue, and every call while the thread's login name could
// not be read.
ProducerLane* RecordQueue::AddLaneOfThisThread() {
    ThreadLanes& mine = threadLanes;
    std::erase_if(mine.lanes, [](const OwnLane& own) { return own.lane->QueueId() == 0; });
    mine.lastQueueId = 0;
    mine.lastLane = nullptr;
    auto found = std::find_if(mine.lanes.begin(), mine.lanes.end(),
                              [this](const OwnLane& own) { return own.lane->QueueId() == _id; });
    const auto now = std::chrono::steady_clock::now();
    if (found == mine.lanes.end() || (!found->nameSettled && now >= found->nextNameRead)) {
        try {
            const CallerIdentity caller = ReadCallerIdentity(_loginNames);
            const bool settled = caller.loginName != LoginNameRead::Failed;
            if (found == mine.lanes.end()) {
                mine.lanes.reserve(mine.lanes.size() + 1);
                mine.lanes.push_back(OwnLane{RegisterLane(caller), settled, {}});
                found = mine.lanes.end() - 1;
            } else if (settled) {
                // A lane carries one name: the records logged so far keep the empty one.
                std::shared_ptr<ProducerLane> named = RegisterLane(caller);
                found->lane->Retire();
                found->lane = std::move(named);
            }
            found->nameSettled = settled;
            found->nextNameRead = now + kLoginNameRetry;
        } catch (const std::bad_alloc&) {
            if (found == mine.lanes.end()) {
                return nullptr;
            }
        }
    }
    if (found->nameSettled) {
        mine.lastQueueId = _id;
        mine.lastLane = found->lane.get();
    }
    return found->lane.get();
}

std::shared_ptr<ProducerLane> RecordQueue::RegisterLane(const CallerIdentity& caller) {
    auto lane = std::make_shared<ProducerLane>(_id, caller.userName, caller.threadId);
    std::lock_guard lock(_lanesMutex);
    _lanes.push_back(lane);
    _lanesGeneration.fetch_add(1);
    return lane;
}

const std::vector<LogRecord>& RecordQueue::PeekReady(std::size_t max) {
    RefreshWriterLanes();
    _candidates.clear();
    _ready.clear();
    _readyConsumed = 0;
    for (const auto& lane : _writerLanes) {
        lane->Peek(max, _candidates);
    }
    const std::uint32_t next = static_cast<std::uint32_t>(_consumed.load()) & kSequenceMask;
    auto distance = [next](const ProducerLane::Peeked& peeked) {
        return (peeked.sequence - next) & kSequenceMask;
    };
    auto byDistance = [&](const auto& a, const auto& b) { return distance(a) < distance(b); };
    if (!std::is_sorted(_candidates.begin(), _candidates.end(), byDistance)) {
        std::sort(_candidates.begin(), _candidates.end(), byDistance);
    }
    // Stop at the first gap: its record has its number but is still being filled in.
    std::size_t ready = 0;
    while (ready < _candidates.size() && ready < max && distance(_candidates[ready]) == ready) {
        _ready.push_back(_candidates[ready].record);
        ++ready;
    }
    _candidates.resize(ready);
    return _ready;
}

void RecordQueue::Consume(std::size_t count) {
    const std::size_t end = std::min(_readyConsumed + count, _candidates.size());
    std::uint64_t bytes = 0;
    for (std::size_t i = _readyConsumed; i < end;) {
        // A lane's records are consecutive in its own order: consume runs of them at once.
        ProducerLane* lane = _candidates[i].lane;
        std::size_t run = 0;
        for (; i < end && _candidates[i].lane == lane; ++i, ++run) {
            bytes += _candidates[i].size;
        }
        lane->Consume(run);
    }
    const std::size_t consumed = end - _readyConsumed;
    _readyConsumed = end;
    _state.fetch_sub(bytes);
    _consumed.fetch_add(consumed, std::memory_order_release);
    DropRetiredLanes();
}

bool RecordQueue::WaitForRecords() {
    std::unique_lock lock(_wakeMutex);
    // Announce the sleep before the last look: a log call either sees the announcement or its
    // record is seen here (both sides use sequentially consistent operations).
    _writerSleeping.store(true);
    const bool onItsWay =
        SequenceOf(_state.load()) != (static_cast<std::uint32_t>(_consumed.load()) & kSequenceMask);
    if (!onItsWay) {
        _wake.wait(lock, [this] { return _wakeRequested; });
    }
    _wakeRequested = false;
    _writerSleeping.store(false);
    if (!onItsWay) {
        // Log calls come in bursts. Letting the burst finish before taking it keeps the writer off
        // the callers' cache lines while they log, and makes one write of the whole burst.
        lock.unlock();
        std::this_thread::sleep_for(kGatherTime);
    }
    return !onItsWay;
}

void RecordQueue::WakeWriter() {
    {
        std::lock_guard lock(_wakeMutex);
        _wakeRequested = true;
    }
    _wake.notify_one();
}

std::uint64_t RecordQueue::Limit() const {
    const std::uint64_t limit = _limit.load();
    return limit == kHardLimit ? 0 : limit;
}

std::uint64_t RecordQueue::Current() const {
    return BytesOf(_state.load());
}

std::uint64_t RecordQueue::Accepted() const {
    const std::uint64_t consumed = _consumed.load(std::memory_order_acquire);
    const std::uint32_t taken = SequenceOf(_state.load());
    return consumed + ((taken - static_cast<std::uint32_t>(consumed)) & kSequenceMask);
}

void RecordQueue::RefreshWriterLanes() {
    const std::uint64_t generation = _lanesGeneration.load();
    if (generation == _writerLanesGeneration) {
        return;
    }
    std::lock_guard lock(_lanesMutex);
    _writerLanes = _lanes;
    _writerLanesGeneration = _lanesGeneration.load();
}

void RecordQueue::DropRetiredLanes() {
    auto gone = [](const auto& lane) { return lane->Retired() && lane->Drained(); };
    if (std::none_of(_writerLanes.begin(), _writerLanes.end(), gone)) {
        return;
    }
    std::lock_guard lock(_lanesMutex);
    std::erase_if(_lanes, gone);
    _lanesGeneration.fetch_add(1);
}

}  // namespace nimbrel::logging
