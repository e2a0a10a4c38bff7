/*
 * Tests WindowTitle, which takes the first of _NET_WM_NAME and WM_NAME that has text of a known
 * type. UTF8_STRING is repaired with U+FFFD. STRING, TEXT and C_STRING are read as Latin-1.
 * COMPOUND_TEXT goes through the decoder passed in. A second test checks that a long title is cut
 * to kMaximumTitleBytes at a character boundary, measured after conversion to UTF-8.
 */
#include "X11Title.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbrel::port {
namespace {

using Property = std::optional<X11TextProperty>;

TEST(X11TitleTest, TheFirstPropertyWithTextDecodedByItsType) {
    // The literal is split so that "e" is not taken into the hex escape \xDF.
    const std::string latin1 =
        "Gr\xFC\xDF"
        "e";
    struct Case {
        const char* label;
        Property netWmName;
        Property wmName;
        std::optional<std::string> title;
    };
    // An empty property still yields "" when nothing else has text. An unknown type alone yields
    // no title at all.
    const Case cases[] = {
        {"_NET_WM_NAME before WM_NAME", X11TextProperty{"UTF8_STRING", "new"},
         X11TextProperty{"STRING", "old"}, "new"},
        {"an empty _NET_WM_NAME does not hide WM_NAME", X11TextProperty{"UTF8_STRING", ""},
         X11TextProperty{"STRING", latin1}, "Grüße"},
        {"both empty", X11TextProperty{"UTF8_STRING", ""}, X11TextProperty{"STRING", ""}, ""},
        {"_NET_WM_NAME of an unknown type", X11TextProperty{"INTEGER", "x"},
         X11TextProperty{"UTF8_STRING", "Заголовок"}, "Заголовок"},
        {"WM_NAME as STRING is Latin-1", std::nullopt, X11TextProperty{"STRING", latin1}, "Grüße"},
        {"WM_NAME as TEXT reads like STRING", std::nullopt, X11TextProperty{"TEXT", latin1},
         "Grüße"},
        {"WM_NAME as C_STRING reads like STRING", std::nullopt, X11TextProperty{"C_STRING", latin1},
         "Grüße"},
        {"WM_NAME as COMPOUND_TEXT goes through the decoder", std::nullopt,
         X11TextProperty{"COMPOUND_TEXT", "ct"}, "decoded ct"},
        {"ill-formed UTF-8 is repaired", X11TextProperty{"UTF8_STRING", "a\xFFz"}, std::nullopt,
         "a\xEF\xBF\xBDz"},
        {"no title", std::nullopt, std::nullopt, std::nullopt},
        {"only an unknown type", std::nullopt, X11TextProperty{"ATOM", "x"}, std::nullopt},
    };
    // The prefix shows whether the decoder was used, and on which bytes.
    auto decoder = [](const std::string& bytes) -> std::optional<std::string> {
        return "decoded " + bytes;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(WindowTitle(c.netWmName, c.wmName, decoder), c.title);
    }
}

TEST(X11TitleTest, ALongTitleIsCutBeforeACharacter) {
    // As read from the server: kTitleReadBytes of a longer title, the last character incomplete.
    std::string read;
    // Each é is two bytes, so the loop ends at kTitleReadBytes or one byte past it.
    while (read.size() < kTitleReadBytes) {
        read += "é";
    }
    // One byte short of kTitleReadBytes, which leaves the last é without its second byte.
    read.resize(kTitleReadBytes - 1);
    auto noDecoder = [](const std::string&) { return std::optional<std::string>(); };
    std::optional<std::string> title =
        WindowTitle(X11TextProperty{"UTF8_STRING", read}, std::nullopt, noDecoder);
    std::string expected;
    // The expected title is as many whole é characters as fit in kMaximumTitleBytes.
    for (std::size_t i = 0; i < kMaximumTitleBytes / 2; ++i) {
        expected += "é";
    }
    EXPECT_EQ(title, expected);
    // Latin-1 doubles in UTF-8: the cut applies to the text as it is sent.
    title = WindowTitle(std::nullopt,
                        X11TextProperty{"STRING", std::string(kTitleReadBytes, '\xE9')}, noDecoder);
    EXPECT_EQ(title, expected);
}

}  // namespace
}  // namespace nimbrel::port
