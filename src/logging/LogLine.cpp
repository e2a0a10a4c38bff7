/*
 * Turns a LogRecord into one comma-separated text line: local timestamp, level, user name, thread
 * id, source and trimmed message. LineFormatter keeps the text of the last second it converted, so
 * records passed through one formatter call localtime_r and strftime only when the second changes;
 * FormatLine and FormatLineTimestamp build a fresh formatter on each call and so reuse nothing.
 * Line breaks inside the user name, source and message are dropped, not replaced, so each record
 * stays on a single line.
 */
#include "logging/LogLine.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "logging/LogRecord.h"

namespace nimbrel::logging {

namespace {

constexpr std::size_t kTimestampBufferSize = 100;
// Only these four characters are trimmed from messages; other whitespace, such as a form feed,
// stays.
constexpr std::string_view kTrimmed = " \t\n\r";

// Floor division keeps seconds and milliseconds consistent for times before 1970.
std::int64_t WholeSeconds(std::int64_t microseconds) {
    // Division truncates toward zero, so -1500 microseconds gives 0 with remainder -1500; stepping
    // back makes it -1, and AppendTimestamp then gets (-1500 + 1000000) / 1000 = 998 milliseconds
    // instead of a negative number.
    std::int64_t seconds = microseconds / 1000000;
    if (microseconds % 1000000 < 0) {
        --seconds;
    }
    return seconds;
}

std::string Strftime(const char* pattern, const tm& local) {
    char buffer[kTimestampBufferSize];
    // strftime returns 0 when the result does not fit the buffer, which gives an empty string
    // here.
    const std::size_t length = strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, length);
}

// The first `wanted` in [from, end), or end.
const char* Find(const char* from, const char* end, char wanted) {
    const void* found = std::memchr(from, wanted, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

// A record is exactly one line of the file, whatever breaks its texts carry.
void AppendWithoutLineBreaks(std::string& out, std::string_view text) {
    if (text.empty()) {
        return;
    }
    // memchr per break character, each searched for again only once passed: a text without
    // breaks costs two vectorised scans, where a loop would look at every character itself.
    const char* rest = text.data();
    const char* const end = rest + text.size();
    const char* lineFeed = Find(rest, end, '\n');
    const char* carriageReturn = Find(rest, end, '\r');
    for (;;) {
        // The nearer break wins: the text before it is copied and the break is skipped. For
        // "a\r\nb", the \r at 1 copies "a", the \n at 2 copies nothing, and the end copies "b",
        // giving "ab".
        const char* const next = std::min(lineFeed, carriageReturn);
        out.append(rest, static_cast<std::size_t>(next - rest));
        if (next == end) {
            return;
        }
        rest = next + 1;
        // Only the break just passed needs a new search; the other one's position still lies ahead
        // of rest.
        if (next == lineFeed) {
            lineFeed = Find(rest, end, '\n');
        } else {
            carriageReturn = Find(rest, end, '\r');
        }
    }
}

std::string_view Trimmed(std::string_view text) {
    // Empty or all-whitespace text finds no first character and becomes empty; otherwise "  hi \n"
    // becomes "hi".
    const std::size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kTrimmed) - first + 1);
}

}  // namespace

const char* LevelText(std::int32_t severity) {
    // A value outside the enumerators matches no case and falls out of the switch to "UNKNW,".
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

void LineFormatter::AppendTimestamp(std::string& out, std::int64_t microsecondsSinceEpoch) {
    const std::int64_t second = WholeSeconds(microsecondsSinceEpoch);
    // The first call always converts because _cached starts false; after that, only a change of
    // second does.
    if (!_cached || second != _second) {
        const time_t seconds = static_cast<time_t>(second);
        tm local{};
        // A failed conversion is cached as well: the rest of that second appends no timestamp and
        // does not retry.
        _converted = localtime_r(&seconds, &local) != nullptr;
        if (_converted) {
            _secondText = Strftime("%F %T.", local);
            _offsetText = " " + Strftime("%z", local);
        }
        _second = second;
        _cached = true;
    }
    if (!_converted) {
        return;
    }
    // Floor division in WholeSeconds keeps this difference in 0..999999, so milliseconds lies in
    // 0..999 and always fills three digits, for example 42 gives "042".
    const auto milliseconds =
        static_cast<unsigned>((microsecondsSinceEpoch - second * 1000000) / 1000);
    const char digits[3] = {static_cast<char>('0' + milliseconds / 100),
                            static_cast<char>('0' + milliseconds / 10 % 10),
                            static_cast<char>('0' + milliseconds % 10)};
    out += _secondText;
    out.append(digits, sizeof digits);
    out += _offsetText;
}

void LineFormatter::AppendLine(std::string& out, const LogRecord& record) {
    AppendTimestamp(out, record.time);
    out += ',';
    out += LevelText(record.severity);
    out += ',';
    AppendWithoutLineBreaks(out, record.userName);
    out += ',';
    // 24 characters hold the 20 digits of the largest 64-bit value, so to_chars cannot run out of
    // room.
    char number[24];
    const auto converted = std::to_chars(number, number + sizeof number, record.threadId);
    out.append(number, converted.ptr);
    out += ',';
    AppendWithoutLineBreaks(out, record.source);
    out += ',';
    AppendWithoutLineBreaks(out, Trimmed(record.message));
}

std::string FormatLineTimestamp(std::int64_t microsecondsSinceEpoch) {
    std::string text;
    LineFormatter().AppendTimestamp(text, microsecondsSinceEpoch);
    return text;
}

std::string FormatLine(const LogRecord& record) {
    std::string line;
    LineFormatter().AppendLine(line, record);
    return line;
}

}  // namespace nimbrel::logging
