/*
 * Tests the helpers that move values between CoreFoundation objects and std::string containers:
 * string conversion both ways, typed dictionary lookup, and reads of bools, strings and string
 * arrays. Small factory functions build owned CF objects wrapped in ScopedCFRef, so each case
 * releases what it made. LogCapture collects the log lines emitted during each call, and the cases
 * compare them exactly, often once with the logging switch at 1 and once at 0. Failure cases
 * preload the output with a sentinel to show it is left untouched, and retain counts show who owns
 * a returned object.
 */
#include "platform/CFValueAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ScopedCFRef.h"
#include "port/CoreFoundation.h"
#include "support/LogCapture.h"

namespace {

using nimbrel::platform::ResultCode;
using nimbrel::platform::ScopedCFRef;
using nimbrel::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds from the byte range with its explicit length, so text with a zero byte inside is kept
// whole; the returned wrapper owns the Create result.
ScopedCFRef<CFStringRef> String(const std::string& text) {
    return ScopedCFRef(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// A string that has no UTF-8 form: a lone high surrogate.
ScopedCFRef<CFStringRef> Unconvertible() {
    const UniChar lone[] = {'a', 0xD800};
    // The length 2 counts UTF-16 units, so the surrogate ends the string with nothing to pair
    // with.
    return ScopedCFRef(CFStringCreateWithCharacters(kCFAllocatorDefault, lone, 2));
}

ScopedCFRef<CFNumberRef> Number(SInt64 value) {
    // Always a 64-bit signed number; the tests use it only as a value that is not a string.
    return ScopedCFRef(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value));
}

ScopedCFRef<CFArrayRef> Array(std::vector<CFTypeRef> values) {
    // The CFType callbacks make the array retain each element, so the vector only lends its
    // pointers for the call.
    return ScopedCFRef(CFArrayCreate(kCFAllocatorDefault, values.data(),
                                     static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks));
}

ScopedCFRef<CFDictionaryRef> Dictionary(std::vector<CFTypeRef> keys,
                                        std::vector<CFTypeRef> values) {
    // Keys and values pair by position and the dictionary retains both; the count is taken from
    // keys, so the two vectors must have equal length.
    return ScopedCFRef(CFDictionaryCreate(
        kCFAllocatorDefault, keys.data(), values.data(), static_cast<CFIndex>(keys.size()),
        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// Messages at error level, the only ones that the logging switch governs.
std::vector<std::string> WithoutErrors(const std::vector<std::string>& messages) {
    std::vector<std::string> kept;
    for (const std::string& message : messages) {
        // rfind at position 0 tests only for the prefix: lines beginning with ERROR, are dropped
        // and every other line, such as the DEBUG ones, is kept, which is the set expected when
        // the switch is 0.
        if (message.rfind("ERROR,", 0) != 0) {
            kept.push_back(message);
        }
    }
    return kept;
}

// Each case starts the target as "unchanged", so a failure that wrote nothing shows as that text;
// only the number case logs, and at debug level.
TEST(CFValueAccessTest, StringFromCFStringConvertsStringsAndLeavesTheTargetOnFailure) {
    // The umlaut, the sharp s and the emoji outside the basic plane make the UTF-8 form longer
    // than the UTF-16 length.
    ScopedCFRef nonASCII = String("Gr\u00fc\u00dfe \U0001F600");
    ASSERT_EQ(CFStringGetCStringPtr(nonASCII.get(), kCFStringEncodingUTF8), nullptr)
        << "the conversion must take the CFStringGetBytes path";
    ScopedCFRef empty = String("");
    ScopedCFRef ascii = String("hello");
    ScopedCFRef unconvertible = Unconvertible();
    ScopedCFRef number = Number(7);
    struct Case {
        const char* name;
        CFTypeRef input;
        ResultCode code;
        std::string text;
        std::vector<std::string> messages;
    };
    // Null gives InvalidParameter with no log line, while a non-string object gives the same code
    // plus a debug line naming its type.
    const Case cases[] = {
        {"empty", empty.get(), ResultCode::Success, "", {}},
        {"ascii", ascii.get(), ResultCode::Success, "hello", {}},
        {"non-ascii", nonASCII.get(), ResultCode::Success, "Gr\u00fc\u00dfe \U0001F600", {}},
        {"no UTF-8 form", unconvertible.get(), ResultCode::ConversionFailure, "unchanged", {}},
        {"null", nullptr, ResultCode::InvalidParameter, "unchanged", {}},
        {"number",
         number.get(),
         ResultCode::InvalidParameter,
         "unchanged",
         {"DEBUG,ObjectIsOfType,Value is of type CFNumber, expected CFString"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        std::string target = "unchanged";
        EXPECT_EQ(nimbrel::platform::StringFromCFString(test.input, target), test.code);
        EXPECT_EQ(target, test.text);
        EXPECT_THAT(log.NewMessages(), ElementsAreArray(test.messages));
    }
}

// A successful conversion hands the caller a string it owns: once the wrapper adopts it the retain
// count reads 1, and the string is freed at the end of each iteration.
TEST(CFValueAccessTest, CFStringFromStringMakesAnOwnedStringOfTheWholeText) {
    struct Case {
        const char* name;
        std::string text;
        ResultCode code;
        CFIndex length;
    };
    // Lengths are in UTF-16 units: Grüße is 5 units from 7 bytes, and the embedded zero byte
    // counts, so a, zero, b gives 3; the failed conversion leaves place null.
    const Case cases[] = {
        {"ascii", "key", ResultCode::Success, 3},
        {"non-ascii", "Gr\u00fc\u00dfe", ResultCode::Success, 5},
        {"zero byte inside", std::string("a\0b", 3), ResultCode::Success, 3},
        {"not UTF-8", "caf\xe9", ResultCode::ConversionFailure, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CFStringRef place = nullptr;
        EXPECT_EQ(nimbrel::platform::CFStringFromString(test.text, place), test.code);
        // Adopting place releases the new string when the case ends; after a failed conversion
        // place is null and nothing is released.
        ScopedCFRef held(place);
        EXPECT_EQ(CFStringGetLength(place), test.length);
        if (place != nullptr) {
            EXPECT_EQ(CFGetRetainCount(place), 1);
        }
    }
}

TEST(CFValueAccessTest, GetDictionaryValueIfTypeMatchesReportsEachOutcome) {
    ScopedCFRef value = String("value");
    ScopedCFRef number = Number(1);
    // Two CFSTR keys map to a string and a number; the array is passed where a dictionary is
    // expected.
    ScopedCFRef dictionary =
        Dictionary({CFSTR("Name"), CFSTR("Count")}, {value.get(), number.get()});
    ScopedCFRef array = Array({value.get()});
    struct Case {
        const char* name;
        CFTypeRef dictionary;
        CFTypeRef key;
        CFTypeID expected;
        ResultCode code;
        std::vector<std::string> messages;  // with the switch at 1
    };
    const Case cases[] = {
        {"found", dictionary.get(), CFSTR("Name"), CFStringGetTypeID(), ResultCode::Success, {}},
        {"null dictionary",
         nullptr,
         CFSTR("Name"),
         CFStringGetTypeID(),
         ResultCode::InvalidParameter,
         {"DEBUG,ObjectIsOfType,Got nullptr, expected CFDictionary",
          "ERROR,GetDictionaryValueIfTypeMatches,Dictionary must be of type CFDictionary."}},
        {"array as dictionary",
         array.get(),
         CFSTR("Name"),
         CFStringGetTypeID(),
         ResultCode::InvalidParameter,
         {"DEBUG,ObjectIsOfType,Value is of type CFArray, expected CFDictionary",
          "ERROR,GetDictionaryValueIfTypeMatches,Dictionary must be of type CFDictionary."}},
        {"number as key",
         dictionary.get(),
         number.get(),
         CFStringGetTypeID(),
         ResultCode::InvalidParameter,
         {"DEBUG,ObjectIsOfType,Value is of type CFNumber, expected CFString",
          "ERROR,GetDictionaryValueIfTypeMatches,Key must be of type CFString."}},
        {"missing key",
         dictionary.get(),
         CFSTR("Absent"),
         CFStringGetTypeID(),
         ResultCode::NotAvailable,
         {"ERROR,GetDictionaryValueIfTypeMatches,Could not read key Absent from dictionary"}},
        {"wrong type",
         dictionary.get(),
         CFSTR("Count"),
         CFStringGetTypeID(),
         ResultCode::TypeMismatch,
         {"DEBUG,ObjectIsOfType,Value is of type CFNumber, expected CFString"}},
    };
    // Recorded before the loop so the final check shows that all twelve lookups, successful or
    // not, leave the value's retain count as it was.
    const CFIndex retained = CFGetRetainCount(value.get());
    for (const Case& test : cases) {
        for (int logging : {1, 0}) {
            SCOPED_TRACE(std::string(test.name) + ", switch " + std::to_string(logging));
            LogCapture log;
            // kCFBooleanFalse is a value no case can return, so a failure that wrote to place
            // would show.
            CFTypeRef place = kCFBooleanFalse;
            EXPECT_EQ(nimbrel::platform::GetDictionaryValueIfTypeMatches(
                          test.dictionary, test.key, test.expected, place, logging),
                      test.code);
            CFTypeRef expected =
                test.code == ResultCode::Success ? CFTypeRef{value.get()} : kCFBooleanFalse;
            EXPECT_EQ(place, expected);
            // With the switch at 0 only the ERROR lines go away; the DEBUG lines from the type
            // check appear either way, and the wrong-type case has no ERROR line at all.
            EXPECT_THAT(
                log.NewMessages(),
                ElementsAreArray(logging == 1 ? test.messages : WithoutErrors(test.messages)));
        }
    }
    EXPECT_EQ(CFGetRetainCount(value.get()), retained) << "the value stays the dictionary's";
}

// Each reader accepts only its own type: a bool asked of a string, or a string asked of a boolean,
// gives nullopt with no conversion between them.
TEST(CFValueAccessTest, BoolAndStringValuesComeFromTheirTypesOnly) {
    ScopedCFRef unconvertible = Unconvertible();
    ScopedCFRef dictionary = Dictionary({CFSTR("OnConsole"), CFSTR("UserName"), CFSTR("Broken")},
                                        {kCFBooleanTrue, CFSTR("ren\u00e9"), unconvertible.get()});
    EXPECT_EQ(nimbrel::platform::BoolValueFromDictionary(dictionary.get(), CFSTR("OnConsole"), 1),
              true);
    EXPECT_EQ(nimbrel::platform::BoolValueFromDictionary(dictionary.get(), CFSTR("UserName"), 1),
              std::nullopt);
    EXPECT_EQ(nimbrel::platform::StringValueFromDictionary(dictionary.get(), CFSTR("UserName"), 1),
              "ren\u00e9");
    EXPECT_EQ(nimbrel::platform::StringValueFromDictionary(dictionary.get(), CFSTR("OnConsole"), 1),
              std::nullopt);

    for (int logging : {1, 0}) {
        SCOPED_TRACE(logging);
        LogCapture log;
        // The conversion error is logged only when the switch is 1, and its text ends with the
        // name of the result code.
        EXPECT_EQ(nimbrel::platform::StringValueFromDictionary(dictionary.get(), CFSTR("Broken"),
                                                               logging),
                  std::nullopt);
        std::vector<std::string> expected;
        if (logging == 1) {
            expected.push_back(
                "ERROR,StringValueFromDictionary,CFString read from dictionary could not be "
                "converted to std::string: ConversionFailure");
        }
        EXPECT_THAT(log.NewMessages(), ElementsAreArray(expected));
    }
}

// An empty array gives an empty vector, not nullopt; one non-string element fails the whole array,
// and an element with no UTF-8 form fails it with no log line even at switch 1.
TEST(CFValueAccessTest, VectorFromStringArrayNeedsStringsThroughout) {
    ScopedCFRef number = Number(3);
    ScopedCFRef unconvertible = Unconvertible();
    ScopedCFRef strings = Array({CFSTR("a"), CFSTR("\u00fc")});
    ScopedCFRef empty = Array({});
    ScopedCFRef withNumber = Array({CFSTR("a"), number.get()});
    ScopedCFRef withUnconvertible = Array({CFSTR("a"), unconvertible.get()});
    struct Case {
        const char* name;
        CFArrayRef array;
        std::optional<std::vector<std::string>> result;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"strings", strings.get(), std::vector<std::string>{"a", "\u00fc"}, {}},
        {"empty", empty.get(), std::vector<std::string>{}, {}},
        {"number inside",
         withNumber.get(),
         std::nullopt,
         {"DEBUG,ObjectIsOfType,Value is of type CFNumber, expected CFString",
          "ERROR,VectorFromStringArray,Array does not contain CFStringRefs"}},
        {"unconvertible inside", withUnconvertible.get(), std::nullopt, {}},
        {"null", nullptr, std::nullopt, {"ERROR,VectorFromStringArray,Invalid CFArray reference"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        EXPECT_EQ(nimbrel::platform::VectorFromStringArray(test.array, 1), test.result);
        EXPECT_THAT(log.NewMessages(), ElementsAreArray(test.messages));
    }
}

// The switch governs only the dictionary lookup's own messages: StringVectorFromDictionary logs
// its failures either way, and the element check inside it logs even with the switch at 0.
TEST(CFValueAccessTest, StringVectorFromDictionaryLogsItsOwnFailuresWhateverTheSwitch) {
    ScopedCFRef number = Number(3);
    ScopedCFRef list = Array({CFSTR("example.com"), CFSTR("example.org")});
    ScopedCFRef mixed = Array({CFSTR("example.com"), number.get()});
    ScopedCFRef dictionary =
        Dictionary({CFSTR("URL_Filter_Denylist"), CFSTR("Mixed")}, {list.get(), mixed.get()});
    using Lookup = std::function<std::optional<std::vector<std::string>>()>;
    struct Case {
        const char* name;
        Lookup lookup;
        bool found;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"CFString key",
         [&] {
             return nimbrel::platform::StringVectorFromDictionary(dictionary.get(),
                                                                  CFSTR("URL_Filter_Denylist"), 0);
         },
         true,
         {}},
        {"byte-string key",
         [&] {
             // The std::string overload converts the key to a CFString first and finds the same
             // list.
             return nimbrel::platform::StringVectorFromDictionary(
                 dictionary.get(), std::string("URL_Filter_Denylist"), 0);
         },
         true,
         {}},
        {"null dictionary",
         [&] {
             return nimbrel::platform::StringVectorFromDictionary(nullptr,
                                                                  CFSTR("URL_Filter_Denylist"), 0);
         },
         false,
         {"ERROR,StringVectorFromDictionary,Passed in nullptr as CFDictionary"}},
        {"missing key, switch 0",
         [&] {
             // At switch 0 only the outer message appears; at switch 1, in the next case, the
             // lookup's own error comes before it.
             return nimbrel::platform::StringVectorFromDictionary(dictionary.get(),
                                                                  std::string("Absent"), 0);
         },
         false,
         {"ERROR,StringVectorFromDictionary,Could not retrieve value for key <Absent>"}},
        {"missing key, switch 1",
         [&] {
             return nimbrel::platform::StringVectorFromDictionary(dictionary.get(), CFSTR("Absent"),
                                                                  1);
         },
         false,
         {"ERROR,GetDictionaryValueIfTypeMatches,Could not read key Absent from dictionary",
          "ERROR,StringVectorFromDictionary,Could not retrieve value for key <Absent>"}},
        {"elements checked with logging on",
         [&] {
             // Mixed holds a number after a string, so the element check fails and logs at debug
             // and error level although the switch is 0.
             return nimbrel::platform::StringVectorFromDictionary(dictionary.get(), CFSTR("Mixed"),
                                                                  0);
         },
         false,
         {"DEBUG,ObjectIsOfType,Value is of type CFNumber, expected CFString",
          "ERROR,VectorFromStringArray,Array does not contain CFStringRefs"}},
        {"key not UTF-8",
         [&] {
             // A key that is not valid UTF-8 fails before the dictionary is read, with a message
             // naming the key.
             return nimbrel::platform::StringVectorFromDictionary(dictionary.get(),
                                                                  std::string("caf\xe9"), 0);
         },
         false,
         {"ERROR,StringVectorFromDictionary,Could not convert <caf\xe9 to CFString"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        std::optional<std::vector<std::string>> result = test.lookup();
        ASSERT_EQ(result.has_value(), test.found);
        if (result) {
            EXPECT_THAT(*result, ElementsAre("example.com", "example.org"));
        }
        EXPECT_THAT(log.NewMessages(), ElementsAreArray(test.messages));
    }
}

// Retain counts trace ownership: value holds one reference and first adds one; moving keeps the
// count at 2 and empties first; reset drops it back to 1; release returns the pointer without
// releasing it, leaving the caller to balance it with CFRelease.
TEST(CFValueAccessTest, ScopedCFRefReleasesExactlyOnceAndHandsOverOnRelease) {
    ScopedCFRef value = String("held");
    {
        ScopedCFRef first(static_cast<CFStringRef>(CFRetain(value.get())));
        ScopedCFRef second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(CFGetRetainCount(value.get()), 2);
        second.reset();
        EXPECT_EQ(CFGetRetainCount(value.get()), 1);
        second.reset(static_cast<CFStringRef>(CFRetain(value.get())));
        CFStringRef handed = second.release();
        EXPECT_EQ(handed, value.get());
        CFRelease(handed);
    }
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);
    // A null wrapper holds nothing, so destroying it must release nothing.
    ScopedCFRef nothing(nullptr);
    EXPECT_EQ(nothing.get(), nullptr);
}

}  // namespace
