#include "logging/RecordQueue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace nimbrel::logging {
namespace {

// Short texts live inside their string objects: 3 * 22 + 47.
constexpr std::uint64_t kSmallRecordSize = 113;

LogRecord Small(const std::string& message) {
    LogRecord record;
    record.message = message;
    return record;
}

TEST(AccountedSizeTest, CountsReservedTextCapacityPlusOverhead) {
    EXPECT_EQ(AccountedSize(Small("short")), kSmallRecordSize);
    const LogRecord large = Small(std::string(1000, 'x'));
    EXPECT_EQ(AccountedSize(large), large.message.capacity() + 2 * 22 + 47);
}

TEST(RecordQueueTest, LimitIsTestedBeforeTheRecordIsAdded) {
    RecordQueue queue;
    queue.SetLimit(2 * kSmallRecordSize + 1);
    EXPECT_EQ(queue.Push(Small("1")), 0);
    EXPECT_EQ(queue.Push(Small("2")), 0);
    EXPECT_EQ(queue.Push(Small("3")), 0);  // below the limit before, past it after
    EXPECT_EQ(queue.Current(), 3 * kSmallRecordSize);

    EXPECT_EQ(queue.Push(Small("refused")), ENOBUFS);
    EXPECT_EQ(queue.PushFront(Small("refused")), ENOBUFS);
    EXPECT_EQ(queue.Current(), 3 * kSmallRecordSize);
    EXPECT_EQ(queue.Accepted(), 3u);

    queue.PushPastLimit(Small("stop"));
    EXPECT_EQ(queue.Accepted(), 4u);
    for (const char* expected : {"1", "2", "3", "stop"}) {
        EXPECT_EQ(queue.Pop().message, expected);
    }
}

TEST(RecordQueueTest, PushFrontPutsARecordBackAtTheHead) {
    RecordQueue queue;
    queue.Push(Small("first"));
    queue.Push(Small("second"));
    LogRecord head = queue.Pop();
    EXPECT_EQ(queue.PushFront(head), 0);
    EXPECT_EQ(queue.Accepted(), 2u);  // a record put back was accepted once
    EXPECT_EQ(queue.Pop().message, "first");
    EXPECT_EQ(queue.Pop().message, "second");
    EXPECT_EQ(queue.Current(), 0u);
}

TEST(RecordQueueTest, StorageReleasedOnlyOnceTheDrainedPeakPassedTheThreshold) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        int records;
        bool released;
    };
    const Case cases[] = {
        // limit / 20 == one record: a peak of exactly one record stays, two are released.
        {"peak at limit/20", 20 * kSmallRecordSize, 1, false},
        {"peak past limit/20", 20 * kSmallRecordSize, 2, true},
        // Without a usable limit the threshold is 524,288 bytes.
        {"no limit", 0, 2, false},
        {"limit below 20", 19, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordQueue queue;
        queue.SetLimit(c.limit);
        for (int i = 0; i < c.records; ++i) {
            queue.Push(Small("x"));
        }
        const std::uint64_t peak = c.records * kSmallRecordSize;
        EXPECT_EQ(queue.Peak(), peak);
        for (int i = 0; i < c.records; ++i) {
            queue.Pop();
        }
        EXPECT_EQ(queue.Current(), 0u);
        EXPECT_EQ(queue.Peak(), c.released ? 0u : peak);
    }
}

TEST(RecordQueueTest, LargeBurstWithoutLimitReleasedAfterDraining) {
    RecordQueue queue;
    const std::string text(600 * 1024, 'x');
    queue.Push(Small(text));
    EXPECT_GT(queue.Peak(), 524288u);
    queue.Pop();
    EXPECT_EQ(queue.Peak(), 0u);
}

}  // namespace
}  // namespace nimbrel::logging
