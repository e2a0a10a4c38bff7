/*
 * Tests UrlFilterLists. Patterns are added in batches to the deny and allow lists, ToJson writes
 * them as "blacklist" and "whitelist" arrays, and Reset empties both.
 */
#include "browserconfig/UrlFilterLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::browserconfig {
namespace {

// One case: the patterns for each list and the exact JSON expected.
struct ListsCase {
    const char* name;
    std::vector<std::string> deny;
    std::vector<std::string> allow;
    std::string expected;
};

TEST(UrlFilterListsTest, ToJsonWritesPatternsByteForByte) {
    // Patterns keep their order, duplicates and case; quotes are escaped and each solidus becomes
    // "\/".
    const ListsCase cases[] = {
        {"empty", {}, {}, R"({"blacklist": [],"whitelist": []})"},
        {"two deny", {"a.b", "c"}, {}, R"({"blacklist": ["a.b","c"],"whitelist": []})"},
        {"allow only",
         {},
         {"^https://intra\\."},
         R"({"blacklist": [],"whitelist": ["^https:\/\/intra\\."]})"},
        {"duplicates kept, case kept",
         {"EXAMPLE", "EXAMPLE"},
         {"x", "y", "z"},
         R"({"blacklist": ["EXAMPLE","EXAMPLE"],"whitelist": ["x","y","z"]})"},
        {"quote and solidus",
         {"a\"b", "a/b"},
         {},
         R"({"blacklist": ["a\"b","a\/b"],"whitelist": []})"},
    };
    for (const ListsCase& c : cases) {
        SCOPED_TRACE(c.name);
        UrlFilterLists lists;
        // An empty batch also returns true.
        EXPECT_TRUE(lists.AddToDenylist(c.deny));
        EXPECT_TRUE(lists.AddToAllowlist(c.allow));
        EXPECT_EQ(lists.ToJson(), c.expected);
    }
}

TEST(UrlFilterListsTest, AddingStopsAtFirstPatternThatDoesNotCompile) {
    struct AdderCase {
        const char* name;
        // A member pointer, so the same checks run against both lists.
        bool (UrlFilterLists::*add)(const std::vector<std::string>&);
        std::string expected;
    };
    const AdderCase cases[] = {
        {"deny", &UrlFilterLists::AddToDenylist,
         R"({"blacklist": ["first","x","later"],"whitelist": []})"},
        {"allow", &UrlFilterLists::AddToAllowlist,
         R"({"blacklist": [],"whitelist": ["first","x","later"]})"},
    };
    // Each middle pattern fails to compile, so the "y" after it must not be added.
    const std::vector<std::vector<std::string>> failingBatches = {
        {"x", "(", "y"}, {"x", "a[", "y"}, {"x", "a{2,1}", "y"}, {"x", "\\", "y"}, {"x", "*", "y"},
    };
    for (const AdderCase& c : cases) {
        for (const std::vector<std::string>& batch : failingBatches) {
            SCOPED_TRACE(std::string(c.name) + " with " + batch[1]);
            UrlFilterLists lists;
            EXPECT_TRUE((lists.*c.add)({"first"}));
            // "x" is kept even though the call returns false.
            EXPECT_FALSE((lists.*c.add)(batch));
            // Entries before the failing pattern stay, and the list still takes new patterns.
            EXPECT_TRUE((lists.*c.add)({"later"}));
            // The expected text holds "first", "x" and "later", and never "y".
            EXPECT_EQ(lists.ToJson(), c.expected);
        }
    }
}

TEST(UrlFilterListsTest, ResetEmptiesBothLists) {
    UrlFilterLists lists;
    ASSERT_TRUE(lists.AddToDenylist({"a", "b"}));
    ASSERT_TRUE(lists.AddToAllowlist({"c"}));
    lists.Reset();
    EXPECT_EQ(lists.ToJson(), R"({"blacklist": [],"whitelist": []})");
    // After Reset the lists take new patterns, and only this allowlist entry appears.
    ASSERT_TRUE(lists.AddToAllowlist({"d"}));
    EXPECT_EQ(lists.ToJson(), R"({"blacklist": [],"whitelist": ["d"]})");
}

}  // namespace
}  // namespace nimbrel::browserconfig
