/*
 * Checks how NamedLockGuard reports long waits and long holds, and that the lock can be taken
 * again by the thread that holds it. Script installs ScriptedClock through SetMonotonicClock, so
 * each guard reads planned tick values instead of real time, and TearDown removes it again.
 * Messages are collected by LogCapture and compared per case through NewMessages. Thresholds are
 * changed through the global setters and put back to kDefaultLockWarningThreshold within the same
 * test.
 */
#include "logging/NamedLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/LogCapture.h"

namespace nimbrel::logging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The clock readings a guard takes, in order: before locking, after locking, after unlocking.
std::vector<std::int64_t> scriptedTicks;
// Script sets this back to zero, so each case starts from its first planned reading.
std::atomic<std::size_t> nextTick{0};

// Readings past the end of the script keep returning the last value, so extra clock reads cannot
// run off the vector.
std::int64_t ScriptedClock() {
    const std::size_t index = nextTick.fetch_add(1);
    return scriptedTicks.at(std::min(index, scriptedTicks.size() - 1));
}

class NamedLockTest : public ::testing::Test {
  protected:
    // Clearing first means NewMessages holds only what this test logs.
    void SetUp() override { log.Clear(); }
    // Passing nullptr removes the scripted clock, so later tests do not read stale ticks.
    void TearDown() override { SetMonotonicClock(nullptr); }

    void Script(std::vector<std::int64_t> ticks) {
        scriptedTicks = std::move(ticks);
        nextTick = 0;
        SetMonotonicClock(&ScriptedClock);
    }

    testing::LogCapture log;
    NamedLock lock{"_listLocker"};
};

// Durations are truncated to whole milliseconds and only counts strictly above the threshold are
// reported: 1000 ms + 999999 ns gives 1000, which is not above 1000, while 1001 ms is.
TEST_F(NamedLockTest, ReportsWaitsAndHoldsLongerThanTheThresholdInWholeMilliseconds) {
    constexpr std::int64_t ms = 1000000;
    const std::string wait1001 =
        "TRACE,Locking,Waiting for lock took longer than 1000 ms. Waited for: 1001 ms. Calling "
        "function: ToJson. Variable name: _listLocker";
    const std::string hold2000 =
        "TRACE,Locking,Lock held for more than 1000 ms. Locking time: 2000 ms. Calling function: "
        "ToJson. Variable name: _listLocker";
    struct Case {
        std::int64_t waitNs;
        std::int64_t holdNs;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {1000 * ms, 1000 * ms, {}},
        {1000 * ms + 999999, 1000 * ms + 999999, {}},  // truncated to 1000
        {1001 * ms, 0, {wait1001}},
        {0, 2000 * ms, {hold2000}},
        {1001 * ms, 2000 * ms, {wait1001, hold2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.waitNs) + " " + std::to_string(c.holdNs));
        // The guard only subtracts readings, so the 5 ms origin leaves the reported durations
        // unchanged.
        const std::int64_t start = 5 * ms;  // any origin: only differences count
        Script({start, start + c.waitNs, start + c.waitNs + c.holdNs});
        { NamedLockGuard guard("ToJson", lock); }
        EXPECT_EQ(log.NewMessages(), c.expected);
    }
}

TEST_F(NamedLockTest, ThresholdsAreReadAtEachUse) {
    constexpr std::int64_t ms = 1000000;
    // Both thresholds are restored right after the guard, so the other tests still see the 1000 ms
    // default.
    SetLockWaitWarningThreshold(10);
    SetLockHoldWarningThreshold(20);
    // Wait is 11 ms, above 10, and hold is 21 ms, above 20, so both messages appear.
    Script({0, 11 * ms, 11 * ms + 21 * ms});
    { NamedLockGuard guard("Reset", lock); }
    SetLockWaitWarningThreshold(kDefaultLockWarningThreshold);
    SetLockHoldWarningThreshold(kDefaultLockWarningThreshold);
    EXPECT_THAT(log.NewMessages(),
                ElementsAre("TRACE,Locking,Waiting for lock took longer than 10 ms. Waited for: 11 "
                            "ms. Calling function: Reset. Variable name: _listLocker",
                            "TRACE,Locking,Lock held for more than 20 ms. Locking time: 21 ms. "
                            "Calling function: Reset. Variable name: _listLocker"));
}

// The inner guard on the same thread returns rather than deadlocking. The other thread stays
// blocked until the outer guard is released. The real clock is used here, and these short waits
// stay below the threshold, so nothing is logged.
TEST_F(NamedLockTest, HoldingThreadTakesTheLockAgainWhileAnotherWaits) {
    std::atomic<bool> otherHasIt{false};
    std::thread other;
    {
        NamedLockGuard outer("Outer", lock);
        other = std::thread([&] {
            NamedLockGuard guard("Other", lock);
            otherHasIt = true;
        });
        { NamedLockGuard inner("Inner", lock); }
        EXPECT_FALSE(otherHasIt.load());
    }
    other.join();
    EXPECT_TRUE(otherHasIt.load());
    EXPECT_THAT(log.NewMessages(), IsEmpty());
}

}  // namespace
}  // namespace nimbrel::logging
