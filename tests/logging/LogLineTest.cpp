/*
 * Tests how one log line is formatted. The fields are joined by commas: a local timestamp with
 * milliseconds and UTC offset, a five-character level, an empty field, the user name, the thread
 * id, the source and the message. Local time comes from the fixed zone that FixedTimeZone.cpp sets
 * before main.
 */
#include "logging/LogLine.h"

#include <gtest/gtest.h>

#include "logging/Logger.h"

namespace nimbrel::logging {
namespace {

// 2024-05-01 13:45:07.042815 local summer time (UTC+2).
constexpr std::int64_t kMayAfternoon = 1714563907042815;

// Microseconds since the epoch are cut down to whole milliseconds and never rounded; the offset
// follows the zone's summer time rule.
TEST(FormatLineTimestampTest, LocalTimeWithTruncatedMillisecondsAndOffset) {
    struct Case {
        std::int64_t time;
        const char* expected;
    };
    const Case cases[] = {
        {kMayAfternoon, "2024-05-01 13:45:07.042 +0200"},
        {1705302309999999, "2024-01-15 08:05:09.999 +0100"},  // cut off, not rounded up
        {1735685999000000, "2024-12-31 23:59:59.000 +0100"},
        {1711846800001000, "2024-03-31 03:00:00.001 +0200"},  // first millisecond of summer time
        {-1, "1970-01-01 00:59:59.999 +0100"},                // before 1970: no negative digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(FormatLineTimestamp(c.time), c.expected);
    }
}

// Fixes the thread id and the time, so that only the severity, source, message and user differ
// between cases.
LogRecord Record(std::int32_t severity, std::string_view source, std::string_view message,
                 std::string_view user = "jdoe") {
    LogRecord record;
    record.message = message;
    record.userName = user;
    record.source = source;
    record.threadId = 812;
    record.time = kMayAfternoon;
    record.severity = severity;
    return record;
}

TEST(FormatLineTest, FieldsInOrderWithTheLevelText) {
    EXPECT_EQ(FormatLine(Record(2, "main",
                                "The Nimbrel helper is listening on "
                                "/tmp/nimbrel_helper_for_session_100.socket")),
              "2024-05-01 13:45:07.042 +0200,INFO ,,jdoe,812,main,The Nimbrel helper is "
              "listening on /tmp/nimbrel_helper_for_session_100.socket");

    // Each level text is five characters wide, with shorter ones padded by a blank before the
    // comma. Values outside 0 to 6, negative ones included, all print as UNKNW.
    struct Case {
        std::int32_t severity;
        const char* level;
    };
    const Case cases[] = {{0, "TRACE,"}, {1, "DEBUG,"}, {2, "INFO ,"}, {3, "WARN ,"}, {4, "ERROR,"},
                          {5, "CRTCL,"}, {6, "NONE ,"}, {7, "UNKNW,"}, {-1, "UNKNW,"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.severity);
        EXPECT_EQ(FormatLine(Record(c.severity, "s", "m")),
                  std::string("2024-05-01 13:45:07.042 +0200,") + c.level + ",jdoe,812,s,m");
    }
}

// Only the message is trimmed of surrounding whitespace, tabs included. Line breaks are removed
// from the message, the source and the user alike, while inner tabs and blanks stay.
TEST(FormatLineTest, MessageTrimmedAndEveryLineBreakRemoved) {
    struct Case {
        const char* source;
        const char* message;
        const char* user;
        const char* expectedEnd;
    };
    const Case cases[] = {
        {"src", "  first\r\nsecond \n", "jdoe", ",jdoe,812,src,firstsecond"},
        {"src", " \t\r\n ", "jdoe", ",jdoe,812,src,"},
        {"src", "\tinner\ttabs and  blanks stay\t", "jdoe",
         ",jdoe,812,src,inner\ttabs and  blanks stay"},
        {"a\nb", "x", "", ",,812,ab,x"},  // no login name: the field stays empty
        {"src", "x\r", "jd\noe", ",jdoe,812,src,x"},
        {"src", "one\n\n\rtwo\r\r\nthree\rfour", "jdoe", ",jdoe,812,src,onetwothreefour"},
        {"\r\na\n\rb\r", "x", "jdoe", ",jdoe,812,ab,x"},  // the source is not trimmed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string line = FormatLine(Record(4, c.source, c.message, c.user));
        // Severity 4 prints as ERROR, as the level table above shows.
        EXPECT_EQ(line, std::string("2024-05-01 13:45:07.042 +0200,ERROR,") + c.expectedEnd);
    }
}

}  // namespace
}  // namespace nimbrel::logging
