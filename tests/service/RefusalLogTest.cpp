#include "service/RefusalLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::service {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class WrittenLines {
  public:
    RefusalLog::Writer Writer() {
        return [this](const std::string& line) {
            std::lock_guard lock(_mutex);
            _lines.push_back(line);
        };
    }

    std::vector<std::string> Lines() {
        std::lock_guard lock(_mutex);
        return _lines;
    }

    // Polls until there are `count` lines or the deadline passes.
    std::vector<std::string> WaitFor(std::size_t count, std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (Lines().size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        return Lines();
    }

  private:
    std::mutex _mutex;
    std::vector<std::string> _lines;
};

TEST(RefusalLogTest, ASummaryIsWrittenWhenRefusalsStop) {
    WrittenLines written;
    const auto start = std::chrono::steady_clock::now();
    RefusalLog log(200ms, 8, written.Writer());
    log.Refused(1001, "11");
    log.Refused(1001, "12");
    log.Refused(1001, "13");
    EXPECT_THAT(written.Lines(), ElementsAre("Refused a connection from user 1001 (PID 11)"));
    EXPECT_THAT(
        written.WaitFor(2, 10s),
        ElementsAre("Refused a connection from user 1001 (PID 11)",
                    "Refused 2 more connections from user 1001 within 200 ms (last PID 13)"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << "not before the interval ends";
}

TEST(RefusalLogTest, PendingCountsAreWrittenAtTheEnd) {
    WrittenLines written;
    RefusalLog log(1h, 8, written.Writer());
    log.Refused(1001, "11");
    log.Refused(1002, "21");
    log.Refused(1002, "22");
    log.WritePending();
    EXPECT_THAT(written.Lines(),
                ElementsAre("Refused a connection from user 1001 (PID 11)",
                            "Refused a connection from user 1002 (PID 21)",
                            "Refused 1 more connection from user 1002 within 3600 s (PID 22)"));
}

}  // namespace
}  // namespace nimbrel::service
