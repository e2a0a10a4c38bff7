/*
 * Checks the enums built by the named-enum macro: names through NameOf, declared values, member
 * counts and IndexOf. It uses ResultCode, RunMode, several field enums and HexSample, which is
 * declared above with mixed explicit values and a trailing comma.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/NamedEnums.h"

namespace nimbrel::platform {

// clang-format off
NIMBREL_NAMED_ENUM(HexSample, std::int32_t, First = 0x10,Second,Third = 7,Fourth,);
// clang-format on

namespace {

TEST(NamedEnumTest, ResultCodesHaveTheirNamesAndValues) {
    const std::pair<ResultCode, const char*> members[] = {
        {ResultCode::Success, "Success"},
        {ResultCode::Failure, "Failure"},
        {ResultCode::ConversionFailure, "ConversionFailure"},
        {ResultCode::ReadingFailure, "ReadingFailure"},
        {ResultCode::FileNotFound, "FileNotFound"},
        {ResultCode::NotAvailable, "NotAvailable"},
        {ResultCode::InvalidParameter, "InvalidParameter"},
        {ResultCode::TypeMismatch, "TypeMismatch"},
        {ResultCode::WritingFailure, "WritingFailure"},
    };
    // ResultCode values run from 0 to 8 in the listed order.
    int value = 0;
    for (const auto& [code, name] : members) {
        EXPECT_EQ(static_cast<int>(code), value++);
        EXPECT_STREQ(NameOf(code).value_or(""), name);
    }
    EXPECT_EQ(NamedEnum<ResultCode>::memberCount, 9u);
    // 9 is one past the last member, so it has no name.
    EXPECT_FALSE(NameOf(static_cast<ResultCode>(9)).has_value());
}

TEST(NamedEnumTest, EnsuringNamesTwiceChangesNothing) {
    // A second call must leave the names as the first one set them.
    NamedEnum<RunMode>::EnsureNames();
    NamedEnum<RunMode>::EnsureNames();
    EXPECT_STREQ(*NameOf(RunMode::Unknown), "Unknown");
    EXPECT_STREQ(*NameOf(RunMode::NativeMessagingHost), "NativeMessagingHost");
    EXPECT_EQ(static_cast<int>(RunMode::Debug), 3);
}

TEST(NamedEnumTest, CountMembersSizeTheAnswers) {
    EXPECT_EQ(static_cast<int>(SessionDetailField::Count), 6);
    EXPECT_EQ(static_cast<int>(ForegroundAppField::Count), 3);
    EXPECT_EQ(static_cast<int>(ActiveTabField::Count), 1);
    EXPECT_STREQ(*NameOf(ActiveTabField::URL), "URL");
}

TEST(NamedEnumTest, ValuesFollowTheDeclaration) {
    // Values follow C++ enumerator rules: First = 0x10 is 16, Second is 17, Third = 7, and Fourth
    // is 8.
    EXPECT_EQ(NamedEnum<HexSample>::values[0], 16);
    EXPECT_EQ(NamedEnum<HexSample>::values[1], 17);
    EXPECT_EQ(NamedEnum<HexSample>::values[3], 8);
    EXPECT_STREQ(*NameOf(HexSample::Fourth), "Fourth");
    // IndexOf maps a value to its declaration position: 7 is Third, at index 2.
    EXPECT_EQ(NamedEnum<HexSample>::IndexOf(7), 2u);
}

}  // namespace
}  // namespace nimbrel::platform
