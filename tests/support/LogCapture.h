#pragma once

// Lets a unit test assert the exact messages its code logs. On first use in a test binary the
// process-wide Logger is started with a log file in a temporary directory (File output only,
// writing enabled); every LogCapture then reads the lines written after it was made.
//
//     LogCapture log;                       // minimum severity Trace
//     CodeUnderTest();
//     EXPECT_THAT(log.NewMessages(), ElementsAre("ERROR,ReadConfigCache,Could not read ..."));

#include <cstdint>
#include <string>
#include <vector>

#include "logging/Logger.h"

namespace nimbrel::testing {

class LogCapture {
  public:
    // Sets the Logger's minimum severity (process-wide, for every later log call).
    explicit LogCapture(logging::Severity minimum = logging::Severity::Trace);
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whole lines (timestamp, level, user, thread, source, message) written since the previous
    // call or since construction. Waits for the writer first; a writer that does not catch up
    // within 10 s fails the test.
    std::vector<std::string> NewLines();

    // Like NewLines, only "LEVEL,source,message" of each line, the level without its padding
    // blank: "INFO,main,The Nimbrel helper is listening on ...", "WARN,HandleRequest,...".
    std::vector<std::string> NewMessages();

    // Drops what was logged so far.
    void Clear() { NewLines(); }

    // The main log file; the configuration log file is Logger::ConfigurationLogPath().
    static std::string LogFilePath();

  private:
    std::uint64_t _offset = 0;
};

// "LEVEL,source,message" of one log line; the line unchanged when it has not the log line's shape.
std::string LevelSourceMessage(const std::string& line);

}  // namespace nimbrel::testing
