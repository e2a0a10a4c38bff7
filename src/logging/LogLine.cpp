#include "logging/LogLine.h"

#include <time.h>

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstdio>

#include "logging/Logger.h"

namespace nimbrel::logging {

namespace {

constexpr std::size_t kTimestampBufferSize = 100;

// Floor division keeps seconds and milliseconds consistent for times before 1970.
std::int64_t WholeSeconds(std::int64_t microseconds) {
    std::int64_t seconds = microseconds / 1000000;
    if (microseconds % 1000000 < 0) {
        --seconds;
    }
    return seconds;
}

std::string Strftime(const char* pattern, const tm& local) {
    char buffer[kTimestampBufferSize];
    const std::size_t length = strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, length);
}

}  // namespace

const char* LevelText(std::int32_t severity) {
    switch (static_cast<Severity>(severity)) {
        case Severity::Trace:
            return "TRACE,";
        case Severity::Debug:
            return "DEBUG,";
        case Severity::Info:
            return "INFO ,";
        case Severity::Warning:
            return "WARN ,";
        case Severity::Error:
            return "ERROR,";
        case Severity::Critical:
            return "CRTCL,";
        case Severity::None:
            return "NONE ,";
    }
    return "UNKNW,";
}

std::string FormatLineTimestamp(std::int64_t microsecondsSinceEpoch) {
    const time_t seconds = static_cast<time_t>(WholeSeconds(microsecondsSinceEpoch));
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    const std::int64_t milliseconds =
        (microsecondsSinceEpoch - WholeSeconds(microsecondsSinceEpoch) * 1000000) / 1000;
    char millisecondText[8];
    std::snprintf(millisecondText, sizeof millisecondText, "%03d", static_cast<int>(milliseconds));
    return Strftime("%F %T.", local) + millisecondText + " " + Strftime("%z", local);
}

std::string FormatLine(const LogRecord& record) {
    std::string line = FormatLineTimestamp(record.time);
    line += ',';
    line += LevelText(record.severity);
    line += ',';
    line += record.userName;
    line += ',';
    line += std::to_string(record.threadId);
    line += ',';
    line += record.source;
    line += ',';
    line += boost::algorithm::trim_copy_if(record.message, boost::algorithm::is_any_of(" \t\n\r"));
    // A record is exactly one line of the file, whatever breaks its texts carry.
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
    return line;
}

}  // namespace nimbrel::logging
