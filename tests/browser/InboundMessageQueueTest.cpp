#include "browser/InboundMessageQueue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace nimbrel::browser {
namespace {

// The element, the terminator and the allocator's header word of a text on the heap.
constexpr std::uint64_t kHeapTextOverhead = sizeof(std::string) + 1 + sizeof(std::size_t);

// A text charged exactly `charge` bytes (longer than the inline buffer).
std::string TextCharged(std::uint64_t charge) {
    std::string text(static_cast<std::size_t>(charge - kHeapTextOverhead), 'x');
    EXPECT_EQ(InboundMessageQueue::Charge(text), charge);
    return text;
}

TEST(InboundMessageQueueTest, LimitIsTestedBeforeTheAddition) {
    struct Case {
        std::uint64_t charged;
        int expectedResult;
        std::size_t expectedSize;
    };
    const Case cases[] = {
        {kInboundByteLimit, ENOBUFS, 1},
        {kInboundByteLimit - 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charged);
        InboundMessageQueue queue;
        queue.SetLimit(kInboundByteLimit);
        ASSERT_EQ(queue.Push(TextCharged(c.charged)), 0);
        const std::string next = TextCharged(1000);
        EXPECT_EQ(queue.Push(next), c.expectedResult);
        EXPECT_EQ(queue.Size(), c.expectedSize);
        EXPECT_EQ(queue.Bytes(), c.expectedResult == 0 ? c.charged + 1000 : c.charged);
        EXPECT_EQ(queue.Peak(), queue.Bytes());
    }
}

TEST(InboundMessageQueueTest, ShortTextsAreChargedTheirElementLongOnesTheirHeapBlockToo) {
    InboundMessageQueue queue;
    const std::uint64_t element = sizeof(std::string);
    ASSERT_EQ(queue.Push(std::string("\"abc\"\0", 6)), 0);
    EXPECT_EQ(queue.Bytes(), element);
    std::string longText(300, 'y');
    longText.reserve(4096);
    ASSERT_EQ(queue.Push(longText), 0);
    EXPECT_EQ(queue.Bytes(), element + 300 + kHeapTextOverhead)
        << "a copy is charged, not the reserve";
    EXPECT_EQ(queue.Pop(), std::string("\"abc\"\0", 6));
    EXPECT_EQ(queue.Bytes(), 300 + kHeapTextOverhead);
    EXPECT_EQ(queue.Pop(), std::string(300, 'y'));
    EXPECT_EQ(queue.Bytes(), 0u);
}

TEST(InboundMessageQueueTest, StorageIsReleasedOnceDrainedAfterAPeakAboveTheThreshold) {
    struct Case {
        std::uint64_t limit;
        std::uint64_t peak;
        bool released;
    };
    const Case cases[] = {
        {kInboundByteLimit, 524288, false},
        {kInboundByteLimit, 524289, true},
        {2000, 100, false},
        {2000, 101, true},
        {19, 524288, false},
        {0, 524289, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", peak " << c.peak);
        InboundMessageQueue queue;
        queue.SetLimit(c.limit);
        ASSERT_EQ(queue.Push(TextCharged(c.peak)), 0);
        queue.ShrinkIfIdle();
        EXPECT_EQ(queue.Peak(), c.peak) << "nothing is released while texts are queued";
        queue.Pop();
        EXPECT_EQ(queue.Bytes(), 0u);
        EXPECT_EQ(queue.Peak(), c.released ? 0u : c.peak);
    }
}

TEST(InboundMessageQueueTest, PopTakesTheOldestAndClearEmptiesEverything) {
    InboundMessageQueue queue;
    queue.Push("first");
    queue.Push("second");
    queue.Push(std::string(100, 'z'));
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.Pop(), "first");
    EXPECT_EQ(queue.Size(), 2u);
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(queue.Bytes(), 0u);
    EXPECT_EQ(queue.Peak(), 0u);
}

TEST(InboundMessageQueueTest, WaitForDataEndsAtItsDeadlineOnAnEmptyQueue) {
    InboundMessageQueue queue;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.WaitForData(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(InboundMessageQueueTest, WaitForDataReturnsAsSoonAsATextIsThere) {
    InboundMessageQueue queue;
    queue.Push("ready");
    EXPECT_TRUE(queue.WaitForData(0));
    queue.Clear();

    const auto start = std::chrono::steady_clock::now();
    std::thread producer([&queue] { queue.Push("late"); });
    EXPECT_TRUE(queue.WaitForData(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    producer.join();
    EXPECT_EQ(queue.Pop(), "late");
}

}  // namespace
}  // namespace nimbrel::browser
