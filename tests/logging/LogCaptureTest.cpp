/*
 * Checks the LogCapture test helper. It sees only the lines logged after it was made, reduces each
 * line to its level, source and message, and can set the logger's minimum severity.
 */
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/Logger.h"

namespace nimbrel::testing {
namespace {

using ::testing::ElementsAre;

TEST(LogCaptureTest, SeesOnlyTheLinesWrittenSinceTheLastLook) {
    // Logged before the capture exists, so it must not appear in the capture.
    logging::LogInfo("Earlier", "before the capture");
    LogCapture log;
    logging::LogInfo("main", "The Nimbrel helper is listening on /tmp/x.socket");
    logging::LogWarning("HandleRequest", "Got empty command, returning early.");
    // A trace line reaches the capture, which shows that a LogCapture built with no argument lets
    // every level through.
    logging::LogTrace("Locking", "trace passes the default minimum");

    EXPECT_THAT(log.NewMessages(),
                ElementsAre("INFO,main,The Nimbrel helper is listening on /tmp/x.socket",
                            "WARN,HandleRequest,Got empty command, returning early.",
                            "TRACE,Locking,trace passes the default minimum"));
    // Looking again straight away returns nothing, because each look moves its starting point past
    // the lines it returned.
    EXPECT_THAT(log.NewLines(), ElementsAre());
}

TEST(LogCaptureTest, MinimumSeverityFiltersAtTheLogger) {
    // The Info minimum is applied inside the logger, so the Debug line never reaches the capture.
    LogCapture log(logging::Severity::Info);
    logging::LogDebug("Quiet", "filtered");
    logging::LogError("Loud", "kept");
    EXPECT_THAT(log.NewMessages(), ElementsAre("ERROR,Loud,kept"));
}

TEST(LogCaptureTest, LevelSourceMessageKeepsCommasOfTheMessage) {
    // Keeps the trimmed level and everything from the source field on, so commas inside the
    // message survive; a line without commas comes back unchanged.
    EXPECT_EQ(LevelSourceMessage("2024-05-01 13:45:07.042 +0200,INFO ,,jdoe,812,main,a,b,c"),
              "INFO,main,a,b,c");
    EXPECT_EQ(LevelSourceMessage("no fields here"), "no fields here");
}

}  // namespace
}  // namespace nimbrel::testing
