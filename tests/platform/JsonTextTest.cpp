/*
 * Pins the JSON text helpers. EscapeJsonString is checked by table for every escape, for byte runs
 * that form no UTF-8 and for all control bytes. BoolToString is checked for both literals.
 * ReplaceDelimiterPlaceholders is checked turning "#NB_DELIMITER_C#", "_S#" and "_P#" back into
 * ",", ";" and "|". Each table case runs under a trace naming its input.
 */
#include "platform/JsonText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace nimbrel::platform {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(EscapeJsonStringTest, EscapesEachByteAsJsonRequires) {
    const TextCase cases[] = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"\"\\/", R"(\"\\\/)"},
        {"http://a/b", R"(http:\/\/a\/b)"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {"\x0b", R"(\u000b)"},
        {"\x1f", R"(\u001f)"},
        {std::string(1, '\0'), R"(\u0000)"},
        {"a\x01z", R"(a\u0001z)"},
        {"\x7f", "\x7f"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
        {"^https?://[^/]+\\.example\\.com/", R"(^https?:\/\/[^\/]+\\.example\\.com\/)"},
    };
    for (const TextCase& c : cases) {
        // PrintToString shows raw control and high bytes as escapes in the trace.
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(EscapeJsonString(c.input), c.expected);
    }
}

// Each longest start of a sequence that breaks off is one U+FFFD, as a browser's decoder counts
// them; the bytes after it are read afresh.
TEST(EscapeJsonStringTest, ReplacesBytesThatFormNoUtf8) {
    // The UTF-8 encoding of U+FFFD.
    const std::string r = "\xef\xbf\xbd";
    const TextCase cases[] = {
        {"\xff\x80", r + r},
        {"\x80zbc", r + "zbc"},
        {"a\xe2\x82", "a" + r},
        {"\xe2\x82z", r + "z"},
        {"\xe2\x82\xe2\x82\xac", r + "\xe2\x82\xac"},
        {"\xf0\x9f\x98\"", r + "\\\""},
        {"\xc0\xaf", r + r},
        {"\xed\xa0\x80", r + r + r},
        {"\xf4\x90\x80\x80", r + r + r + r},
        {"\xf5\n", r + "\\n"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(EscapeJsonString(c.input), c.expected);
    }
}

// No byte below 0x20 may reach the document raw, and the unnamed ones use four lowercase digits.
TEST(EscapeJsonStringTest, LeavesNoRawControlByte) {
    for (int byte = 0; byte < 0x20; ++byte) {
        SCOPED_TRACE(byte);
        std::string escaped = EscapeJsonString(std::string(1, static_cast<char>(byte)));
        ASSERT_GE(escaped.size(), 2u);
        EXPECT_EQ(escaped[0], '\\');
        for (char c : escaped) {
            EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        }
        if (escaped.size() != 2) {
            char expected[7];
            std::snprintf(expected, sizeof expected, "\\u%04x", byte);
            EXPECT_EQ(escaped, expected);
        }
    }
}

TEST(BoolToStringTest, WritesJsonLiterals) {
    EXPECT_EQ(BoolToString(true), "true");
    EXPECT_EQ(BoolToString(false), "false");
}

TEST(ReplaceDelimiterPlaceholdersTest, RestoresDelimiters) {
    const TextCase cases[] = {
        {"", ""},
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"a#NB_DELIMITER_C#b#NB_DELIMITER_S#c#NB_DELIMITER_P#d", "a,b;c|d"},
        {"#NB_DELIMITER_C##NB_DELIMITER_C#", ",,"},
        // Occurrences never overlap: the closing "#" of the first is not reused.
        {"#NB_DELIMITER_C#NB_DELIMITER_C#", ",NB_DELIMITER_C#"},
        {"#NB_DELIMITER_c#", "#NB_DELIMITER_c#"},
        {"#nb_delimiter_C#", "#nb_delimiter_C#"},
        {"#NB_DELIMITER_X#", "#NB_DELIMITER_X#"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        std::string text = c.input;
        ReplaceDelimiterPlaceholders(text);
        EXPECT_EQ(text, c.expected);
    }
}

}  // namespace
}  // namespace nimbrel::platform
