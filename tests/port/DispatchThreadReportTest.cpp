#include "port/DispatchThreadReport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::port {
namespace {

// A report is a plain function, so what it was told goes to a process-wide list.
std::vector<std::string>& Reported() {
    static std::vector<std::string>& reported = *new std::vector<std::string>();
    return reported;
}

void RecordReport(const char* queueLabel, int errorNumber) {
    Reported().push_back(std::string(queueLabel) + ":" + std::to_string(errorNumber));
}

TEST(DispatchThreadReport, OnlyTheFirstRefusalOfTheProcessIsReported) {
    struct Case {
        const char* name;
        int refusalsBeforeInstalling;
        int refusalsAfterInstalling;
        std::vector<std::string> expected;
    };
    // Refusal i is made by queue "q<i>" with error EAGAIN, or ENOMEM for odd i.
    const std::vector<Case> cases = {
        {"installed first", 0, 3, {"q0:" + std::to_string(EAGAIN)}},
        {"refused before the installation", 2, 2, {"q0:" + std::to_string(EAGAIN)}},
        {"refused only before the installation", 1, 0, {"q0:" + std::to_string(EAGAIN)}},
        {"never refused", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reported().clear();
        ThreadStartRefusals refusals;
        int next = 0;
        const auto refuse = [&](int count) {
            for (int i = 0; i < count; ++i, ++next) {
                refusals.Refused("q" + std::to_string(next), next % 2 == 0 ? EAGAIN : ENOMEM);
            }
        };
        refuse(c.refusalsBeforeInstalling);
        EXPECT_TRUE(Reported().empty());
        refusals.Install(RecordReport);
        refuse(c.refusalsAfterInstalling);
        EXPECT_EQ(Reported(), c.expected);
    }
}

TEST(DispatchThreadReport, RefusalsOnManyThreadsAreReportedOnce) {
    Reported().clear();
    ThreadStartRefusals refusals;
    refusals.Install(RecordReport);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&refusals] {
            for (int i = 0; i < 100; ++i) {
                refusals.Refused("q", EAGAIN);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Reported(), std::vector<std::string>{"q:" + std::to_string(EAGAIN)});
}

}  // namespace
}  // namespace nimbrel::port
