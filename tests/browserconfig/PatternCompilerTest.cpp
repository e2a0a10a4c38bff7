#include "browserconfig/PatternCompiler.h"

#include <gtest/gtest.h>

#include <string>

#include "browserconfig/UrlComponentDetails.h"
#include "browserconfig/UrlFilterLists.h"

namespace nimbrel::browserconfig {
namespace {

constexpr boost::regex::flag_type kFlags = boost::regex::perl | boost::regex::no_mod_s;

// Each refused text below makes the regex library's parser loop for ever; reaching the end of this
// test is the proof that none of them gets that far.
TEST(PatternCompilerTest, RefusesWhatTheLibraryWouldNeverFinishAndCompilesTheRest) {
    struct Case {
        const char* pattern;
        bool compiles;
    };
    const Case cases[] = {
        {"g*+(?#)l", false},        // found by fuzzing
        {"a++(?#note)b", false},    //
        {"a?+ (?#)b", false},       // white space before the comment
        {"a{2}+(?#x)b", false},     //
        {"(?x)a*+\n(?#)b", false},  // with free spacing the library itself skips it
        {"a*+b", true},             // possessive without a comment
        {"a*+(?#)", true},          // nothing after the comment
        {"a*(?#)b", true},          // a comment after an ordinary quantifier
        {"\\*+(?#)b", true},        // an escaped star: the "+" is no possessive mark
        {"^https://(www\\.)?x", true},
        {"a[", false},  // an ordinary compile error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(CompilePattern(c.pattern, kFlags) != nullptr, c.compiles);
    }
}

TEST(PatternCompilerTest, ConfigurationWithSuchAPatternIsRefusedLikeAnyBadPattern) {
    UrlFilterLists lists;
    EXPECT_FALSE(lists.AddToDenylist({"^a", "g*+(?#)l", "^b"}));
    EXPECT_EQ(lists.ToJson(), R"({"blacklist": ["^a"],"whitelist": []})");
    EXPECT_FALSE(ParseComponentDetail("host:query(a,g*+(?#)l)").has_value());
}

}  // namespace
}  // namespace nimbrel::browserconfig
