// The free logging calls go to the process-wide Logger, seen here through the test log capture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "logging/Logger.h"
#include "support/LogCapture.h"

namespace nimbrel::logging {
namespace {

using ::testing::ElementsAre;

TEST(LogWrappersTest, EachWrapperLogsAtItsSeverity) {
    testing::LogCapture log;
    LogTrace("A", "trace");
    LogDebug("B", "debug");
    LogInfo("C", "info");
    LogWarning("D", "warning");
    LogError("E", "error");
    EXPECT_THAT(log.NewMessages(), ElementsAre("TRACE,A,trace", "DEBUG,B,debug", "INFO,C,info",
                                               "WARN,D,warning", "ERROR,E,error"));
}

TEST(LogWrappersTest, LogOnceAndConfigurationErrorUseTheProcessWideLogger) {
    // The once-list lives as long as the process: every run of this test needs a text of its own.
    static int run = 0;
    const std::string once = "LogWrappersTest once " + std::to_string(++run);
    testing::LogCapture log;
    LogOnce(Severity::Error, "ReadConfigCache", once);
    LogOnce(Severity::Error, "ReadConfigCache", once);
    LogConfigurationError("AddUrlComponentDetailsKvNoLogging", "LogWrappersTest configuration");
    EXPECT_THAT(
        log.NewMessages(),
        ElementsAre("ERROR,ReadConfigCache," + once,
                    "ERROR,AddUrlComponentDetailsKvNoLogging,LogWrappersTest configuration"));

    std::ifstream configuration(TheLogger().ConfigurationLogPath());
    std::string last;
    for (std::string line; std::getline(configuration, line);) {
        last = line;
    }
    EXPECT_EQ(testing::LevelSourceMessage(last),
              "ERROR,AddUrlComponentDetailsKvNoLogging,LogWrappersTest configuration");
}

}  // namespace
}  // namespace nimbrel::logging
