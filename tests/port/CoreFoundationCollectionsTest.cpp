/*
 * Exercises the ported CoreFoundation containers and numbers through Held, which owns one
 * reference and releases it at scope end. Dictionary lookups compare keys by content when given
 * the CFType callbacks and by pointer without them. Containers with callbacks retain what they
 * hold and release it on replace, on remove and on their own release. Immutable containers and
 * wrong types leave things unchanged or answer zero, equality looks through nested containers,
 * number conversion reports loss, and retain counts stay balanced across threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/CoreFoundation.h"
#include "support/HeldObject.h"

namespace {

using nimbrel::testing::Held;

// The Create call returns a reference at count one, which Held takes over.
Held String(const char* text) {
    return Held(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

template <typename Ref>
Ref As(const Held& held) {
    // held.get() yields a const pointer, so const is cast away to reach the mutable ref types.
    return static_cast<Ref>(const_cast<void*>(held.get()));
}

TEST(CoreFoundationCollectionsTest, DictionaryKeysCompareByContent) {
    Held key = String("URL_Filter_Denylist");
    Held value = String("value");
    const void* keys[] = {key.get()};
    const void* values[] = {value.get()};
    Held dictionary(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                       &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks));
    CFDictionaryRef lookup = As<CFDictionaryRef>(dictionary);
    // A freshly created string with the same text finds the value, so lookup goes by the key's
    // hash and equality.
    EXPECT_EQ(CFDictionaryGetValue(lookup, String("URL_Filter_Denylist").get()), value.get());
    EXPECT_EQ(CFDictionaryGetValue(lookup, CFSTR("URL_Filter_Denylist")), value.get());
    EXPECT_EQ(CFDictionaryGetValue(lookup, CFSTR("URL_Filter_Allowlist")), nullptr);
    // A null key finds nothing.
    EXPECT_EQ(CFDictionaryGetValue(lookup, nullptr), nullptr);

    // Without callbacks only the very same pointer finds the value.
    Held byIdentity(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, nullptr, nullptr));
    EXPECT_EQ(CFDictionaryGetValue(As<CFDictionaryRef>(byIdentity), key.get()), value.get());
    // A constant string with equal text is a different pointer and misses.
    EXPECT_EQ(CFDictionaryGetValue(As<CFDictionaryRef>(byIdentity), CFSTR("URL_Filter_Denylist")),
              nullptr);
}

TEST(CoreFoundationCollectionsTest, ContainersHoldOneReferenceForAsLongAsTheyHoldTheValue) {
    Held value = String("held");
    Held other = String("other");
    {
        Held array(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        Held dictionary(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks));
        CFArrayAppendValue(As<CFMutableArrayRef>(array), value.get());
        CFDictionarySetValue(As<CFMutableDictionaryRef>(dictionary), CFSTR("k"), value.get());
        // There is one reference from value itself, one from the array and one from the
        // dictionary.
        EXPECT_EQ(CFGetRetainCount(value.get()), 3);

        CFDictionarySetValue(As<CFMutableDictionaryRef>(dictionary), CFSTR("k"), other.get());
        // Replacing releases the old value and retains the new one, leaving a single entry.
        EXPECT_EQ(CFGetRetainCount(value.get()), 2);
        EXPECT_EQ(CFGetRetainCount(other.get()), 2);
        EXPECT_EQ(CFDictionaryGetCount(As<CFDictionaryRef>(dictionary)), 1);

        CFDictionaryRemoveValue(As<CFMutableDictionaryRef>(dictionary), CFSTR("k"));
        // Removal releases the dictionary's reference to other.
        EXPECT_EQ(CFGetRetainCount(other.get()), 1);

        // An empty array with no callbacks holds nothing and must still release cleanly.
        Held plain(CFArrayCreate(kCFAllocatorDefault, nullptr, 0, nullptr));
        Held unretained(CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr));
        CFArrayAppendValue(As<CFMutableArrayRef>(unretained), value.get());
        // Without callbacks the array does not retain, so the count stays at two.
        EXPECT_EQ(CFGetRetainCount(value.get()), 2);
    }
    // Leaving the scope releases the array and the dictionary, and the unretained array gives back
    // nothing.
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);
}

TEST(CoreFoundationCollectionsTest, ImmutableContainersIgnoreChangesAndWrongTypesAreHarmless) {
    const void* values[] = {kCFBooleanTrue};
    Held array(CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
    // The cast lets a mutation reach an immutable array, which ignores it.
    CFArrayAppendValue(As<CFMutableArrayRef>(array), kCFBooleanFalse);
    EXPECT_EQ(CFArrayGetCount(As<CFArrayRef>(array)), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(As<CFArrayRef>(array), 1), nullptr);
    // Indexes outside 0 to count-1 give null.
    EXPECT_EQ(CFArrayGetValueAtIndex(As<CFArrayRef>(array), -1), nullptr);

    Held dictionary(CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0,
                                       &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks));
    // The same holds for an immutable dictionary: the set is ignored and the count stays zero.
    CFDictionarySetValue(As<CFMutableDictionaryRef>(dictionary), CFSTR("k"), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetCount(As<CFDictionaryRef>(dictionary)), 0);

    // An array passed where a dictionary belongs, and the other way round.
    EXPECT_EQ(CFDictionaryGetCount(reinterpret_cast<CFDictionaryRef>(As<CFArrayRef>(array))), 0);
    EXPECT_EQ(CFArrayGetCount(reinterpret_cast<CFArrayRef>(As<CFDictionaryRef>(dictionary))), 0);
    // A boolean asked for its string length answers zero too.
    EXPECT_EQ(CFStringGetLength(reinterpret_cast<CFStringRef>(kCFBooleanTrue)), 0);
}

TEST(CoreFoundationCollectionsTest, EqualityFollowsContentThroughNestedContainers) {
    // Each call builds fresh objects shaped {"list": [text, number]}, so equality can only come
    // from content.
    auto make = [](const char* text, SInt64 number) {
        Held inner(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &number));
        Held string = String(text);
        const void* elements[] = {string.get(), inner.get()};
        Held array(CFArrayCreate(kCFAllocatorDefault, elements, 2, &kCFTypeArrayCallBacks));
        const void* keys[] = {CFSTR("list")};
        const void* values[] = {array.get()};
        return Held(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                       &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks));
    };
    EXPECT_TRUE(CFEqual(make("a", 1).get(), make("a", 1).get()));
    EXPECT_FALSE(CFEqual(make("a", 1).get(), make("b", 1).get()));
    EXPECT_FALSE(CFEqual(make("a", 1).get(), make("a", 2).get()));
    // The two boolean constants are distinct values.
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
}

TEST(CoreFoundationCollectionsTest, NumbersConvertAndSayWhetherAnythingWasLost) {
    struct Case {
        const char* name;
        bool fromFloat;
        SInt64 integer;
        double floating;
        CFNumberType target;
        bool exact;
        double expected;
    };
    // NaN has no integer value, so converting it gives 0 and reports loss.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Cases with exact false are clamped (1 << 40 to 2147483647, -300 to -128), cut (2.5 to 2) or
    // rounded (2^53 + 1 to 9007199254740992, 0.1 to the nearest float).
    const Case cases[] = {
        {"small integer to 32 bits", false, 5, 0, kCFNumberSInt32Type, true, 5},
        {"large integer to 32 bits clamps", false, SInt64{1} << 40, 0, kCFNumberSInt32Type, false,
         2147483647.0},
        {"negative to 8 bits clamps", false, -300, 0, kCFNumberSInt8Type, false, -128},
        {"fraction is cut", true, 0, 2.5, kCFNumberSInt64Type, false, 2},
        {"whole double to 8 bits", true, 0, -3.0, kCFNumberSInt8Type, true, -3},
        {"double beyond 64 bits", true, 0, 1e19, kCFNumberSInt64Type, false, 9223372036854775807.0},
        {"NaN to an integer", true, 0, nan, kCFNumberSInt64Type, false, 0},
        {"2^53 + 1 to double", false, (SInt64{1} << 53) + 1, 0, kCFNumberFloat64Type, false,
         9007199254740992.0},
        {"double to float", true, 0, 0.1, kCFNumberFloat32Type, false, static_cast<double>(0.1f)},
        {"integer to double", false, -42, 0, kCFNumberDoubleType, true, -42},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The source is stored as a 64-bit float or integer as the case says, which
        // CFNumberIsFloatType must report.
        Held number(test.fromFloat
                        ? CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &test.floating)
                        : CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &test.integer));
        CFNumberRef ref = static_cast<CFNumberRef>(number.get());
        EXPECT_EQ(CFNumberIsFloatType(ref), test.fromFloat);
        double got = 0;
        bool exact = false;
        // CFNumberGetValue writes a value of the target type, so each target needs a buffer of its
        // own size.
        switch (test.target) {
            case kCFNumberSInt8Type: {
                std::int8_t value = 0;
                exact = CFNumberGetValue(ref, test.target, &value);
                got = value;
                break;
            }
            case kCFNumberSInt32Type: {
                std::int32_t value = 0;
                exact = CFNumberGetValue(ref, test.target, &value);
                got = value;
                break;
            }
            case kCFNumberSInt64Type: {
                std::int64_t value = 0;
                exact = CFNumberGetValue(ref, test.target, &value);
                got = static_cast<double>(value);
                break;
            }
            case kCFNumberFloat32Type: {
                float value = 0;
                exact = CFNumberGetValue(ref, test.target, &value);
                got = value;
                break;
            }
            // The double targets land here.
            default: {
                double value = 0;
                exact = CFNumberGetValue(ref, test.target, &value);
                got = value;
                break;
            }
        }
        EXPECT_EQ(exact, test.exact);
        EXPECT_EQ(got, test.expected);
    }
    SInt64 one = 1;
    double oneAsDouble = 1.0;
    Held integer(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &one));
    Held floating(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &oneAsDouble));
    // Integer 1 and float 1.0 compare equal and hash equal, so either finds the other as a
    // dictionary key.
    EXPECT_TRUE(CFEqual(integer.get(), floating.get()));
    EXPECT_EQ(CFHash(integer.get()), CFHash(floating.get()));
}

// Threads share one string and one dictionary, as request handlers share configuration values.
TEST(CoreFoundationCollectionsTest, RetainAndReleaseAreSafeAcrossThreads) {
    Held value = String("shared");
    const void* keys[] = {CFSTR("key")};
    const void* values[] = {value.get()};
    Held dictionary(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                       &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                // CFRetain adds the reference that copy then releases, so each turn is balanced.
                Held copy(
                    CFRetain(CFDictionaryGetValue(As<CFDictionaryRef>(dictionary), CFSTR("key"))));
                // Creating the array retains the shared value, and releasing the array gives that
                // reference back.
                Held array(CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Two references remain after all threads: value's own and the dictionary's.
    EXPECT_EQ(CFGetRetainCount(value.get()), 2);
}

}  // namespace
