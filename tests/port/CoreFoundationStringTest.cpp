/*
 * Tests the CoreFoundation string port: building strings from bytes, lengths in UTF-16 units,
 * direct C-string pointers, conversion back to bytes with partial results and loss bytes, refusal
 * of malformed input, constant strings and type descriptions. Strings are created through FromUTF8
 * and held in Held, and StringOf turns the held object back into a CFStringRef for the string
 * calls. The kStrings table feeds the first two tests, which depend on each entry's UTF-8 bytes
 * and UTF-16 length agreeing. Table cases run under SCOPED_TRACE so that a failure names its case.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CFRuntime.h"
#include "port/CoreFoundation.h"
#include "support/HeldObject.h"

namespace {

using nimbrel::testing::Held;

// Casts without any type check; the only objects passed here come from FromUTF8 or
// CFCopyTypeIDDescription.
CFStringRef StringOf(const Held& held) {
    return static_cast<CFStringRef>(held.get());
}

// The byte count is passed explicitly, so an embedded zero byte is kept rather than ending the
// string; on malformed bytes the create call returns null, which the caller sees as an empty Held.
Held FromUTF8(const std::string& text) {
    return Held(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// utf16Length is the expected CFString length in UTF-16 code units, not bytes; plainASCII says
// whether a direct UTF-8 pointer is expected.
struct StringCase {
    const char* name;
    std::string utf8;
    CFIndex utf16Length;
    bool plainASCII;
};

// Worked lengths: "Grüße" is 7 UTF-8 bytes (ü and ß take two each) but 5 units; the two CJK
// characters are 6 bytes and 2 units; the emoji after "a" is 4 bytes and a surrogate pair, so 5
// bytes give length 3. The embedded zero still counts as plain ASCII.
const StringCase kStrings[] = {
    {"empty", "", 0, true},
    {"ascii", "hello", 5, true},
    {"zero inside", std::string("a\0b", 3), 3, true},
    {"latin", "Gr\u00fc\u00dfe", 5, false},
    {"cjk", "\u65e5\u672c", 2, false},
    {"outside the BMP", "a\U0001F600", 3, false},
};

TEST(CoreFoundationStringTest, LengthsCountUTF16UnitsAndOnlyASCIIOffersACStringPointer) {
    for (const StringCase& test : kStrings) {
        SCOPED_TRACE(test.name);
        Held string = FromUTF8(test.utf8);
        ASSERT_TRUE(string);
        EXPECT_EQ(CFStringGetLength(StringOf(string)), test.utf16Length);
        const char* direct = CFStringGetCStringPtr(StringOf(string), kCFStringEncodingUTF8);
        // Only the ASCII entries are expected to offer a direct pointer; any non-ASCII content
        // must force a null here.
        EXPECT_EQ(direct != nullptr, test.plainASCII);
        if (direct != nullptr) {
            // Compared over the known byte length rather than as a C string, so the zero inside
            // "a\0b" does not cut the comparison short.
            EXPECT_EQ(std::string(direct, test.utf8.size()), test.utf8);
        }
    }
}

TEST(CoreFoundationStringTest, GetBytesMeasuresWithoutABufferThenConvertsWholeCharacters) {
    for (const StringCase& test : kStrings) {
        SCOPED_TRACE(test.name);
        Held string = FromUTF8(test.utf8);
        // The range spans the whole string in UTF-16 units, taken from the table rather than from
        // CFStringGetLength.
        CFRange all = CFRangeMake(0, test.utf16Length);
        CFIndex needed = -1;
        // With a null buffer and zero length, nothing is written, yet the call reports the full
        // range as converted and puts the bytes it would need in needed; starting it at -1 shows
        // it was written.
        EXPECT_EQ(CFStringGetBytes(StringOf(string), all, kCFStringEncodingUTF8, 0, false, nullptr,
                                   0, &needed),
                  test.utf16Length);
        EXPECT_EQ(needed, static_cast<CFIndex>(test.utf8.size()));
        // A buffer of exactly the measured size must then be filled completely, with used equal to
        // needed.
        std::string buffer(test.utf8.size(), '\0');
        CFIndex used = -1;
        EXPECT_EQ(CFStringGetBytes(StringOf(string), all, kCFStringEncodingUTF8, 0, false,
                                   reinterpret_cast<UInt8*>(buffer.data()), needed, &used),
                  test.utf16Length);
        EXPECT_EQ(used, needed);
        EXPECT_EQ(buffer, test.utf8);
    }
}

TEST(CoreFoundationStringTest, GetBytesStopsAtWhatDoesNotFitOrCannotBeConverted) {
    struct Case {
        const char* name;
        std::string utf8;
        CFRange range;
        CFStringEncoding encoding;
        UInt8 lossByte;
        CFIndex bufferSize;  // -1: no buffer
        CFIndex converted;
        std::string bytes;
    };
    // Worked cases: the emoji needs 4 bytes, so with 4 bytes of room only "a" fits and the pair is
    // not split (1 unit converted), while 5 bytes take all 3 units. Range {1,1} is half the pair
    // and converts only when a loss byte stands in. ASCII stops before "ü" unless each non-ASCII
    // character becomes the loss byte; Latin-1 holds ü and ß as single bytes. A range running past
    // the end and an unsupported encoding convert nothing.
    const Case cases[] = {
        {"pair does not fit", "a\U0001F600", {0, 3}, kCFStringEncodingUTF8, 0, 4, 1, "a"},
        {"pair fits", "a\U0001F600", {0, 3}, kCFStringEncodingUTF8, 0, 5, 3, "a\U0001F600"},
        {"half a pair", "a\U0001F600", {1, 1}, kCFStringEncodingUTF8, 0, 8, 0, ""},
        {"half a pair, loss byte", "a\U0001F600", {1, 1}, kCFStringEncodingUTF8, '?', 8, 1, "?"},
        {"ascii stops at umlaut", "Gr\u00fc\u00dfe", {0, 5}, kCFStringEncodingASCII, 0, 8, 2, "Gr"},
        {"ascii with loss byte",
         "Gr\u00fc\u00dfe",
         {0, 5},
         kCFStringEncodingASCII,
         '?',
         8,
         5,
         "Gr??e"},
        {"latin-1",
         "Gr\u00fc\u00dfe",
         {0, 5},
         kCFStringEncodingISOLatin1,
         0,
         8,
         5,
         "Gr\xfc\xdf"
         "e"},
        {"sub-range", "hello", {1, 3}, kCFStringEncodingUTF8, 0, 8, 3, "ell"},
        {"range past the end", "hello", {3, 3}, kCFStringEncodingUTF8, 0, 8, 0, ""},
        {"unsupported encoding", "hello", {0, 5}, 0x0100, 0, 8, 0, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Held string = FromUTF8(test.utf8);
        std::string buffer(static_cast<std::size_t>(test.bufferSize), '\0');
        CFIndex used = -1;
        EXPECT_EQ(
            CFStringGetBytes(StringOf(string), test.range, test.encoding, test.lossByte, false,
                             reinterpret_cast<UInt8*>(buffer.data()), test.bufferSize, &used),
            test.converted);
        // Only the bytes reported as used are compared, because most buffers are larger than the
        // output.
        EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(used)), test.bytes);
    }
}

TEST(CoreFoundationStringTest, InvalidBytesMakeNoString) {
    struct Case {
        const char* name;
        std::string bytes;
        CFStringEncoding encoding;
    };
    // Each case is malformed in its stated encoding, as its name says, and must yield no string
    // rather than a lossy one.
    const Case cases[] = {
        {"truncated sequence", "ab\xc3", kCFStringEncodingUTF8},
        {"overlong slash", "\xc0\xaf", kCFStringEncodingUTF8},
        {"encoded surrogate", "\xed\xa0\x80", kCFStringEncodingUTF8},
        {"past U+10FFFF", "\xf4\x90\x80\x80", kCFStringEncodingUTF8},
        {"stray continuation", "\x80", kCFStringEncodingUTF8},
        {"high byte in ascii", "caf\xe9", kCFStringEncodingASCII},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(CFStringCreateWithBytes(
                      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(test.bytes.data()),
                      static_cast<CFIndex>(test.bytes.size()), test.encoding, false),
                  nullptr);
    }
    // The byte that ASCII refuses above is é in Latin-1, so this string must equal the UTF-8
    // "café".
    Held latin(
        CFStringCreateWithCString(kCFAllocatorDefault, "caf\xe9", kCFStringEncodingISOLatin1));
    EXPECT_TRUE(CFEqual(latin.get(), FromUTF8("caf\u00e9").get()));
}

TEST(CoreFoundationStringTest, GetCStringNeedsRoomForTheTerminator) {
    Held string = FromUTF8("Gr\u00fc\u00dfe");
    // "Grüße" is 7 UTF-8 bytes, so 8 bytes hold it with its terminator and 7 do not, and that call
    // must report failure.
    char exact[8];
    EXPECT_TRUE(CFStringGetCString(StringOf(string), exact, 8, kCFStringEncodingUTF8));
    EXPECT_STREQ(exact, "Gr\u00fc\u00dfe");
    char small[7];
    EXPECT_FALSE(CFStringGetCString(StringOf(string), small, 7, kCFStringEncodingUTF8));
}

TEST(CoreFoundationStringTest, ConstantStringsAreSharedAndOutliveReleases) {
    CFStringRef first = CFSTR("kConstantKey");
    // The same literal must yield the same object each time.
    EXPECT_EQ(first, CFSTR("kConstantKey"));
    // Releasing a constant string, even twice, must leave it usable: its length is still 12, and
    // it equals and hashes like a created string with the same contents.
    CFRelease(first);
    CFRelease(first);
    EXPECT_EQ(CFStringGetLength(first), 12);
    EXPECT_TRUE(CFEqual(first, FromUTF8("kConstantKey").get()));
    EXPECT_EQ(CFHash(first), CFHash(FromUTF8("kConstantKey").get()));
}

TEST(CoreFoundationStringTest, EveryTypeHasItsDescription) {
    // A type registered at run time must be described by the name it was registered with, just as
    // the built-in types are.
    CFTypeID registered = nimbrel::port::RegisterCFType("TestElement");
    struct Case {
        CFTypeID type;
        const char* name;
    };
    const Case cases[] = {
        {CFStringGetTypeID(), "CFString"},
        {CFBooleanGetTypeID(), "CFBoolean"},
        {CFNumberGetTypeID(), "CFNumber"},
        {CFDataGetTypeID(), "CFData"},
        {CFDateGetTypeID(), "CFDate"},
        {CFArrayGetTypeID(), "CFArray"},
        {CFDictionaryGetTypeID(), "CFDictionary"},
        {CFURLGetTypeID(), "CFURL"},
        {CFBundleGetTypeID(), "CFBundle"},
        {CFReadStreamGetTypeID(), "CFReadStream"},
        {CFErrorGetTypeID(), "CFError"},
        {registered, "TestElement"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Held description(CFCopyTypeIDDescription(test.type));
        ASSERT_TRUE(description);
        // Read through the direct pointer, which the first test expects for ASCII text; a null
        // pointer would fail this comparison.
        EXPECT_STREQ(CFStringGetCStringPtr(StringOf(description), kCFStringEncodingUTF8),
                     test.name);
    }
    // Zero and an identifier 1000 past the one just registered name no type, so no description is
    // made.
    EXPECT_EQ(CFCopyTypeIDDescription(0), nullptr);
    EXPECT_EQ(CFCopyTypeIDDescription(registered + 1000), nullptr);
}

}  // namespace
