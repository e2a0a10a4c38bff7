#pragma once

#include <cstdint>
#include <string>

#include "logging/LogRecord.h"

namespace nimbrel::logging {

// Five characters and the comma that ends the field, e.g. "INFO ," or "CRTCL,".
const char* LevelText(std::int32_t severity);

// Local time with milliseconds and UTC offset, e.g. "2024-05-01 13:45:07.042 +0200".
std::string FormatLineTimestamp(std::int64_t microsecondsSinceEpoch);

// One line of a log file, without its line feed.
std::string FormatLine(const LogRecord& record);

}  // namespace nimbrel::logging
