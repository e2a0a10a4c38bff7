/*
 * Exercises RecordQueue through its producer and consumer sides. Push and PushPastLimit add
 * records to a lane owned by the calling thread. PeekReady shows the oldest accepted records
 * without removing them, and Consume drops a counted number from the head. The Consumer class runs
 * the consumer side on its own thread, sleeping in WaitForRecords, and is woken to stop by
 * WakeWriter. Each test then checks the Accepted, Consumed and Current counters, the delivery
 * order, and the storage reported by ProducerLane::StorageBytes.
 */
#include "logging/RecordQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::logging {
namespace {

constexpr std::chrono::seconds kDeadline{10};

// Builds the smallest record the queue accepts; callers pass kStopRecord to make a stop record.
RecordFields Fields(std::string_view message, std::uint8_t kind = kOrdinaryRecord) {
    RecordFields fields;
    fields.source = "Test";
    fields.message = message;
    fields.kind = kind;
    return fields;
}

// Only peeks, so calling it twice returns the same head records.
std::vector<std::string> PeekMessages(RecordQueue& queue, std::size_t max = 100) {
    std::vector<std::string> messages;
    for (const LogRecord& record : queue.PeekReady(max)) {
        messages.emplace_back(record.message);
    }
    return messages;
}

TEST(RecordQueueTest, LimitIsTestedBeforeTheRecordIsAdded) {
    const std::uint64_t size = ProducerLane::EntrySize(Fields("1"));
    RecordQueue queue;
    // Limit 2*size+1: after two pushes Current is 2*size, still below, so "3" is accepted and
    // reaches 3*size. "4" then finds the queue past the limit and is refused.
    queue.SetLimit(2 * size + 1);
    EXPECT_EQ(queue.Push(Fields("1")), 0);
    EXPECT_EQ(queue.Push(Fields("2")), 0);
    EXPECT_EQ(queue.Push(Fields("3")), 0);  // below the limit before, past it after
    EXPECT_EQ(queue.Current(), 3 * size);

    EXPECT_EQ(queue.Push(Fields("4")), ENOBUFS);
    EXPECT_EQ(queue.Current(), 3 * size);
    EXPECT_EQ(queue.Accepted(), 3u);

    // The stop record is accepted even though the queue is over its limit, and it still counts in
    // Accepted.
    EXPECT_EQ(queue.PushPastLimit(Fields("", kStopRecord)), 0);
    EXPECT_EQ(queue.Accepted(), 4u);
    // The four records are checked before Consume(4) drops them from the head.
    const std::vector<LogRecord>& ready = queue.PeekReady(10);
    ASSERT_EQ(ready.size(), 4u);
    EXPECT_EQ(ready[0].message, "1");
    EXPECT_EQ(ready[0].source, "Test");
    EXPECT_EQ(ready[3].kind, kStopRecord);
    queue.Consume(4);
    EXPECT_EQ(queue.Current(), 0u);
    EXPECT_EQ(queue.Consumed(), 4u);
    EXPECT_EQ(queue.Push(Fields("5")), 0);  // room again
}

// A smaller max returns a prefix of the ready records. Records not consumed are offered again at
// the front.
TEST(RecordQueueTest, RecordsNotConsumedStayAtTheHead) {
    RecordQueue queue;
    for (const char* message : {"first", "second", "third"}) {
        queue.Push(Fields(message));
    }
    EXPECT_EQ(PeekMessages(queue, 2), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(PeekMessages(queue), (std::vector<std::string>{"first", "second", "third"}));
    queue.Consume(1);
    EXPECT_EQ(PeekMessages(queue), (std::vector<std::string>{"second", "third"}));
    queue.Consume(1);
    queue.Consume(1);
    EXPECT_TRUE(queue.PeekReady(10).empty());
    EXPECT_EQ(queue.Accepted(), 3u);
}

// A consumer thread that takes whatever is ready, sleeping in between, as the writer does.
class Consumer {
  public:
    // _thread is declared last, so Run starts only after _mutex, _messages and _stop are
    // constructed.
    explicit Consumer(RecordQueue& queue) : _queue(queue), _thread([this] { Run(); }) {}
    // WakeWriter wakes a Run that may be waiting in WaitForRecords, so it sees _stop and the join
    // can return.
    ~Consumer() {
        _stop = true;
        _queue.WakeWriter();
        _thread.join();
    }

    // Spins until count messages have arrived or kDeadline passes, and reports which of the two
    // happened.
    bool WaitFor(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (Count() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return Count() >= count;
    }
    std::size_t Count() {
        std::lock_guard lock(_mutex);
        return _messages.size();
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(_mutex);
        return _messages;
    }

  private:
    // Messages are copied under _mutex because Count and Messages read them from the test thread.
    // Only as many records as were peeked are consumed.
    void Run() {
        while (!_stop) {
            const std::vector<LogRecord>& ready = _queue.PeekReady(64);
            if (ready.empty()) {
                _queue.WaitForRecords();
                continue;
            }
            {
                std::lock_guard lock(_mutex);
                for (const LogRecord& record : ready) {
                    _messages.emplace_back(record.message);
                }
            }
            _queue.Consume(ready.size());
        }
    }

    RecordQueue& _queue;
    std::mutex _mutex;
    std::vector<std::string> _messages;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Calls serialised by a lock have a known order of acceptance even though each thread appends to
// its own lane: the consumer must see exactly that order.
TEST(RecordQueueTest, RecordsFromManyThreadsComeOutInTheOrderTheyWereAccepted) {
    // Each push takes place under the order mutex while next is incremented. The numbers are
    // therefore accepted in counting order, which the consumer must reproduce across lanes.
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    RecordQueue queue;
    Consumer consumer(queue);
    std::mutex order;
    int next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                std::lock_guard lock(order);
                // ASSERT inside the lambda ends only that thread's loop, not the test.
                ASSERT_EQ(queue.Push(Fields(std::to_string(next++))), 0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(consumer.WaitFor(kThreads * kEach));
    const std::vector<std::string> messages = consumer.Messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kEach));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(messages[i], std::to_string(i));
    }
}

// No lock orders pushes across threads, so only each thread's own sequence is checked. seen[t]
// counts the next index expected from thread t.
TEST(RecordQueueTest, ConcurrentCallsAreAllDeliveredEachThreadInItsOwnOrder) {
    constexpr int kThreads = 6;
    constexpr int kEach = 5000;
    RecordQueue queue;
    Consumer consumer(queue);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&queue, t] {
            // Long and short texts, so that records straddle block ends.
            const std::string padding(t * 300, 'p');
            for (int i = 0; i < kEach; ++i) {
                ASSERT_EQ(queue.Push(Fields(std::to_string(t) + " " + std::to_string(i) + " " +
                                            (i % 7 == 0 ? padding : ""))),
                          0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(consumer.WaitFor(kThreads * kEach));
    std::vector<int> seen(kThreads, 0);
    for (const std::string& message : consumer.Messages()) {
        // std::stoi stops at the first space, which yields the thread number.
        const int thread = std::stoi(message);
        const int index = std::stoi(message.substr(message.find(' ') + 1));
        ASSERT_EQ(index, seen[thread]) << message.substr(0, 20);
        ++seen[thread];
    }
    EXPECT_EQ(seen, std::vector<int>(kThreads, kEach));
    // Everything pushed has been consumed, so no accounted size remains.
    EXPECT_EQ(queue.Current(), 0u);
}

// A burst of 10000 short records plus one 600 KiB record comes from a thread that then ends, and
// this thread pushes another large record. The queue then holds 10002 records, which must all be
// drained before storage can fall.
TEST(RecordQueueTest, StorageOfABurstAndOfAnEndedThreadIsReleasedOnceDrained) {
    RecordQueue queue;
    const std::uint64_t before = ProducerLane::StorageBytes();
    const std::string line(100, 'x');
    const std::string huge(600 * 1024, 'h');
    std::thread([&] {
        for (int i = 0; i < 10000; ++i) {
            queue.Push(Fields(line));
        }
        queue.Push(Fields(huge));
    }).join();
    queue.Push(Fields(huge));  // this thread's lane outlives the test
    EXPECT_GT(ProducerLane::StorageBytes(), before + 2 * huge.size());

    std::size_t drained = 0;
    while (drained < 10002) {
        const std::size_t ready = queue.PeekReady(1000).size();
        // Requiring progress each round keeps the loop from spinning forever if records go
        // missing.
        ASSERT_GT(ready, 0u);
        queue.Consume(ready);
        drained += ready;
    }
    queue.PeekReady(1);  // lets go of the ended thread's lane
    EXPECT_EQ(queue.Current(), 0u);
    // This thread's lane keeps its current block and one spare.
    EXPECT_LE(ProducerLane::StorageBytes(), before + 2 * ProducerLane::kBlockSize);
}

}  // namespace
}  // namespace nimbrel::logging
