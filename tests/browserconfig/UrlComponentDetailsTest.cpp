/*
 * Tests how component detail specs are parsed, and how UrlComponentDetails stores and writes
 * entries from "URL_REGEX=COMPONENT_DETAIL_SPEC" lines. ParseComponentDetail is checked case by
 * case against the spec grammar. AddUrlComponentDetailsKvNoLogging is then fed batches for the tab
 * or request list, and ToJson's exact text is compared, including what Reset leaves. The last test
 * shows that a line without that form stops the batch and logs one error to both the main log and
 * the configuration log.
 */
#include "browserconfig/UrlComponentDetails.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logging/Logger.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace nimbrel::browserconfig {
namespace {

// Fields left out keep these defaults, so {"host", true} expects both path and query to be off.
struct GrammarCase {
    std::string spec;
    bool accepted;
    bool pathEnabled = false;
    std::int32_t pathDepth = 0;
    bool queryEnabled = false;
    std::string queryParams = "";
};

TEST(ParseComponentDetailTest, AcceptsOnlyTheGrammarAndReadsItsFields) {
    // Keywords match in any case, and a missing closing parenthesis after the depth or query list
    // is accepted. A depth past 2147483647 is accepted with depth 0. Query entries must compile as
    // patterns, and query may not come before path.
    const GrammarCase cases[] = {
        {"host", true},
        {"HOST:Path(3)", true, true, 3},
        {"host:path", true, true, 0},
        {"host:path(2):query(id,name)", true, true, 2, true, "id,name"},
        {"host:path(2", true, true, 2},
        {"host:path(007)", true, true, 7},
        {"host:path(2147483647)", true, true, 2147483647},
        {"host:path(2147483648)", true, true, 0},
        {"host:path(99999999999)", true, true, 0},
        {"host:query", true, false, 0, true, ""},
        {"Host:QUERY(ID)", true, false, 0, true, "ID"},
        {"host:query(a,,b)", true, false, 0, true, "a,,b"},
        {"host:query(^utm_.*$,sid[0-9]+", true, false, 0, true, "^utm_.*$,sid[0-9]+"},
        {"host:path:query(x)", true, true, 0, true, "x"},
        {"host:query(a[)", false},
        {"host:query(ok,b(c)", false},
        {"host:query(x):path(1)", false},
        {"path:host", false},
        {"", false},
        {"hostname", false},
        {"host:", false},
        {" host", false},
        {"host\n", false},
        {"host:path()", false},
        {"host:path(x)", false},
        {"host:path(-1)", false},
        {"host:query()", false},
        {"host:path(2)x", false},
        {"host:query(a)b", false},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.spec));
        std::optional<ComponentDetail> detail = ParseComponentDetail(c.spec);
        // ASSERT, so that a wrong rejection does not go on to dereference an empty optional.
        ASSERT_EQ(detail.has_value(), c.accepted);
        if (!detail) {
            continue;
        }
        EXPECT_EQ(detail->pathEnabled, c.pathEnabled);
        EXPECT_EQ(detail->pathDepth, c.pathDepth);
        EXPECT_EQ(detail->queryEnabled, c.queryEnabled);
        EXPECT_EQ(detail->queryParams, c.queryParams);
        // specText keeps the spec exactly as given, case included.
        EXPECT_EQ(detail->specText, c.spec);
    }
}

constexpr const char* kEmptyDetails = R"({"tabUrlSpecs": [],"requestUrlSpecs": []})";

TEST(UrlComponentDetailsTest, ToJsonWritesEntriesByteForByte) {
    UrlComponentDetails details;
    EXPECT_EQ(details.ToJson(), kEmptyDetails);

    // regexString is the text before the '=', and the spec sets the component fields.
    ASSERT_TRUE(details.AddUrlComponentDetailsKvNoLogging({"^x=host"}, UrlType::Tab));
    EXPECT_EQ(details.ToJson(),
              R"({"tabUrlSpecs": [{"regexString":"^x","componentDetail":{"pathEnabled":false,)"
              R"("pathDepth":0,"queryEnabled":false,"queryParams":""}}],"requestUrlSpecs": []})");

    ASSERT_TRUE(details.AddUrlComponentDetailsKvNoLogging(
        {"^https://a/=host:path(2):query(id,q\"/)", "b=HOST:PATH(1)"}, UrlType::Request));
    ASSERT_TRUE(details.AddUrlComponentDetailsKvNoLogging({"^x=host"}, UrlType::Tab));
    // Tab entries are written before request entries whatever the order of adding. A repeated line
    // gives a second entry, and quotes and solidi in the query list are escaped.
    EXPECT_EQ(details.ToJson(),
              R"({"tabUrlSpecs": [{"regexString":"^x","componentDetail":{"pathEnabled":false,)"
              R"("pathDepth":0,"queryEnabled":false,"queryParams":""}},)"
              R"({"regexString":"^x","componentDetail":{"pathEnabled":false,)"
              R"("pathDepth":0,"queryEnabled":false,"queryParams":""}}],)"
              R"("requestUrlSpecs": [{"regexString":"^https:\/\/a\/","componentDetail":)"
              R"({"pathEnabled":true,"pathDepth":2,"queryEnabled":true,"queryParams":"id,q\"\/"}},)"
              R"({"regexString":"b","componentDetail":{"pathEnabled":true,"pathDepth":1,)"
              R"("queryEnabled":false,"queryParams":""}}]})");

    // Reset empties both lists.
    details.Reset();
    EXPECT_EQ(details.ToJson(), kEmptyDetails);
}

TEST(UrlComponentDetailsTest, RejectedComponentTextIsSkippedWithoutStoppingTheBatch) {
    UrlComponentDetails details;
    // "^a=hostname" and "^b=host:query(a[)" are dropped and the call still returns true; "=host"
    // is kept with an empty regex.
    EXPECT_TRUE(details.AddUrlComponentDetailsKvNoLogging(
        {"^a=hostname", "=host", "^b=host:query(a[)", "^c=host:path(1)"}, UrlType::Tab));
    EXPECT_EQ(details.ToJson(),
              R"({"tabUrlSpecs": [{"regexString":"","componentDetail":{"pathEnabled":false,)"
              R"("pathDepth":0,"queryEnabled":false,"queryParams":""}},)"
              R"({"regexString":"^c","componentDetail":{"pathEnabled":true,)"
              R"("pathDepth":1,"queryEnabled":false,"queryParams":""}}],"requestUrlSpecs": []})");
}

// A line that is not "URL_REGEX=COMPONENT_DETAIL_SPEC" ends the batch: the entries before it stay,
// the lines after it are not read, and the error goes to the main and the configuration log.
TEST(UrlComponentDetailsTest, LineWithoutTheFormStopsTheBatchWithAConfigurationError) {
    // Each of these has no '=' or more than one.
    const std::string malformedLines[] = {"^a==host",     "a=b=host", "",
                                          "no separator", "==host",   "=a="};
    for (const std::string& malformed : malformedLines) {
        SCOPED_TRACE(::testing::PrintToString(malformed));
        testing::LogCapture log;
        const std::string configurationLog = logging::TheLogger().ConfigurationLogPath();
        // The size is taken before the call, so only what this call appends is checked below.
        const std::size_t configurationLogSize = testing::ReadWholeFile(configurationLog).size();
        UrlComponentDetails details;

        // Returns false; "^before=host" stays and "^after=host" is not added.
        EXPECT_FALSE(details.AddUrlComponentDetailsKvNoLogging(
            {"^before=host", malformed, "^after=host"}, UrlType::Request));

        EXPECT_EQ(details.ToJson(),
                  R"({"tabUrlSpecs": [],"requestUrlSpecs": [{"regexString":"^before",)"
                  R"("componentDetail":{"pathEnabled":false,"pathDepth":0,"queryEnabled":false,)"
                  R"("queryParams":""}}]})");
        const std::string expected =
            "ERROR,AddUrlComponentDetailsKvNoLockNoLogging,Internal error: incorrect format "
            "(should be URL_REGEX=COMPONENT_DETAIL_SPEC): <" +
            malformed + ">";
        EXPECT_THAT(log.NewMessages(), ::testing::ElementsAre(expected));
        std::string written = testing::ReadWholeFile(configurationLog).substr(configurationLogSize);
        // The appended text's first line must match the main log's message once LevelSourceMessage
        // is applied.
        EXPECT_EQ(testing::LevelSourceMessage(written.substr(0, written.find('\n'))), expected);
        // Exactly one line is appended.
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
    }
}

}  // namespace
}  // namespace nimbrel::browserconfig
