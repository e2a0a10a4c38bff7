/*
 * Checks that a ThreadStartRefusals object passes only the first refusal it is told of to the
 * report function it was built with. RecordReport is that function: it appends "label:errno" to a
 * process-wide list under a mutex, and TakeReports empties the list and returns what it held. One
 * test feeds refusals from several queues in turn, the other from eight threads at once, and both
 * expect exactly one entry.
 */
#include "DispatchThreadReport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nimbrel::port {
namespace {

// A report is a plain function, so what it was told goes to a process-wide list.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> made;
};

Reports& Made() {
    // Allocated and never deleted, so the list stays usable for as long as any thread may still
    // report.
    static Reports& reports = *new Reports();
    return reports;
}

void RecordReport(const char* queueLabel, int errorNumber) {
    std::lock_guard lock(Made().mutex);
    Made().made.push_back(std::string(queueLabel) + ":" + std::to_string(errorNumber));
}

std::vector<std::string> TakeReports() {
    std::lock_guard lock(Made().mutex);
    return std::exchange(Made().made, {});
}

TEST(DispatchThreadReport, OnlyTheFirstRefusalIsReported) {
    struct Case {
        const char* name;
        int refusals;
        std::vector<std::string> expected;
    };
    // Refusal i is made by queue "q<i>" with error EAGAIN, or ENOMEM for odd i.
    const std::vector<Case> cases = {
        {"never refused", 0, {}},
        {"refused once", 1, {"q0:" + std::to_string(EAGAIN)}},
        {"refused by several queues", 4, {"q0:" + std::to_string(EAGAIN)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops whatever an earlier case or test left, so each case sees only its own reports.
        TakeReports();
        ThreadStartRefusals refusals(RecordReport);
        for (int i = 0; i < c.refusals; ++i) {
            // With four refusals the list would get q0:EAGAIN, q1:ENOMEM, q2:EAGAIN, q3:ENOMEM;
            // only q0:EAGAIN is expected.
            refusals.Refused("q" + std::to_string(i), i % 2 == 0 ? EAGAIN : ENOMEM);
        }
        EXPECT_EQ(TakeReports(), c.expected);
    }
}

TEST(DispatchThreadReport, RefusalsOnManyThreadsAreReportedOnce) {
    TakeReports();
    ThreadStartRefusals refusals(RecordReport);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&refusals] {
            for (int i = 0; i < 100; ++i) {
                // 800 refusals in all, racing each other; one report.
                refusals.Refused("q", EAGAIN);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"q:" + std::to_string(EAGAIN)});
}

}  // namespace
}  // namespace nimbrel::port
