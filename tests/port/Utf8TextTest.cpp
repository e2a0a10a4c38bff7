/*
 * Tests the UTF-8 helpers. Latin1ToUtf8 turns each byte into the character of that code point.
 * ValidUtf8 replaces each ill-formed byte with U+FFFD, and IsValidUtf8 must agree with it.
 * CutAtUtf8Boundary shortens text to a byte limit without splitting a character.
 */
#include "Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel::port {
namespace {

TEST(Utf8TextTest, Latin1BecomesUtf8) {
    // The literal is split after \xDF because a hex escape takes every hex digit that follows it,
    // so "\xDFe" would be read as one escape.
    EXPECT_EQ(Latin1ToUtf8("Gr\xFC\xDF"
                           "e \xA9\xFF"),
              "Grüße ©ÿ");
    // The string is built with an explicit length of 3, so the embedded NUL only survives if the
    // conversion goes by size and not by the terminator.
    EXPECT_EQ(Latin1ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8TextTest, IllFormedBytesAreReplacedOneByOne) {
    // U+FFFD, the replacement character, in its three UTF-8 bytes.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* label;
        std::string input;
        std::string expected;
    };
    // Each byte of a rejected sequence gets its own replacement. For example, the overlong C0 AF
    // yields two replacements, and F4 90 80 80 yields four.
    const Case cases[] = {
        {"well-formed text of every length", "aé€😀", "aé€😀"},
        {"lone continuation byte", "a\x80z", "a" + replacement + "z"},
        {"overlong slash", "\xC0\xAF", replacement + replacement},
        {"overlong three-byte form", "\xE0\x80\xAF", replacement + replacement + replacement},
        {"encoded surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
        {"sequence cut by the end", "ok\xE2\x82", "ok" + replacement + replacement},
        {"lead byte followed by ASCII", "\xC3(", replacement + "("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ValidUtf8(c.input), c.expected);
        // IsValidUtf8 must hold exactly when repairing changes nothing.
        EXPECT_EQ(IsValidUtf8(c.input), c.input == c.expected);
    }
}

TEST(Utf8TextTest, CutsBeforeTheCharacterThatCrossesTheLimit) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // The limit is in bytes. For "a😀b" at 5, a (1 byte) plus 😀 (4 bytes) ends at 5 and fits, while
    // b would end at 6. For "aé" at 2, é would end at 3, so only "a" is kept.
    const Case cases[] = {
        {"abc", 3, "abc"}, {"abcd", 3, "abc"}, {"aé", 2, "a"},  // é is two bytes
        {"a€", 3, "a"},                                         // € is three
        {"a😀", 4, "a"},                                         // 😀 is four
        {"a😀b", 5, "a😀"},  {"éé", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " cut at " + std::to_string(c.limit));
        EXPECT_EQ(CutAtUtf8Boundary(c.text, c.limit), c.expected);
    }
}

}  // namespace
}  // namespace nimbrel::port
