#pragma once

#include <cstdint>
#include <string>

#include "logging/LogRecord.h"

namespace nimbrel::logging {

// Five characters and the comma that ends the field, e.g. "INFO ," or "CRTCL,".
const char* LevelText(std::int32_t severity);

// Local time with milliseconds and UTC offset, e.g. "2024-05-01 13:45:07.042 +0200".
std::string FormatLineTimestamp(std::int64_t microsecondsSinceEpoch);

// Appends log lines to a buffer. Consecutive records mostly fall into the same second, so the
// local-time conversion of the last second is kept.
class LineFormatter {
  public:
    // One line of a log file, without its line feed.
    void AppendLine(std::string& out, const LogRecord& record);
    void AppendTimestamp(std::string& out, std::int64_t microsecondsSinceEpoch);

  private:
    bool _cached = false;
    std::int64_t _second = 0;
    bool _converted = false;  // localtime_r succeeded for _second
    std::string _secondText;  // "2024-05-01 13:45:07."
    std::string _offsetText;  // " +0200"
};

// One line of a log file, without its line feed.
std::string FormatLine(const LogRecord& record);

}  // namespace nimbrel::logging
