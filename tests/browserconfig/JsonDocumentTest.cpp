/*
 * Checks BrowserConfiguration::ToJson, the document the browser extension receives. Two tests
 * compare exact text for an empty and a small configuration. The third fills the lists and URL
 * specs with quotes, backslashes, control bytes, NUL and non-ASCII bytes. It then parses the
 * document with the strict python3 parser through FlattenJson and compares the flattened lines
 * with those ExpectedValues builds from the same inputs, so the check does not depend on how
 * escapes are spelled.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PythonScript.h"
#include "browserconfig/BrowserConfiguration.h"

namespace nimbrel::browserconfig {
namespace {

// Key order and spacing are fixed: the outer objects put a space after each colon, and the
// component details put none.
constexpr const char* kEmptyDocument =
    R"({"formatVersion": 1,"configTimestamp": 0,"blackWhitelists": {"blacklist": [],)"
    R"("whitelist": []},"urlComponentDetails": {"tabUrlSpecs": [],"requestUrlSpecs": []}})";

TEST(BrowserConfigurationTest, EmptyConfigurationGivesTheEmptyDocument) {
    BrowserConfiguration configuration;
    EXPECT_EQ(configuration.ToJson(), kEmptyDocument);
}

TEST(BrowserConfigurationTest, DocumentJoinsTimestampListsAndDetails) {
    BrowserConfiguration configuration;
    // The largest 64-bit unsigned value must come out in full, without sign or rounding.
    configuration.configTimestamp = 18446744073709551615u;
    ASSERT_TRUE(configuration.lists.AddToDenylist({"d"}));
    ASSERT_TRUE(configuration.lists.AddToAllowlist({"a"}));
    // The text before "=" becomes regexString. Plain "host" gives path and query off with depth 0,
    // while "host:path(4)" turns path on with depth 4.
    ASSERT_TRUE(configuration.details.AddUrlComponentDetailsKvNoLogging({"t=host"}, UrlType::Tab));
    ASSERT_TRUE(configuration.details.AddUrlComponentDetailsKvNoLogging({"r=host:path(4)"},
                                                                        UrlType::Request));
    EXPECT_EQ(configuration.ToJson(),
              R"({"formatVersion": 1,"configTimestamp": 18446744073709551615,"blackWhitelists": )"
              R"({"blacklist": ["d"],"whitelist": ["a"]},"urlComponentDetails": {"tabUrlSpecs": [)"
              R"({"regexString":"t","componentDetail":{"pathEnabled":false,"pathDepth":0,)"
              R"("queryEnabled":false,"queryParams":""}}],"requestUrlSpecs": [{"regexString":"r",)"
              R"("componentDetail":{"pathEnabled":true,"pathDepth":4,"queryEnabled":false,)"
              R"("queryParams":""}}]}})");
}

// One URL spec as the parser should give it back; AppendSpecs emits the fields in the order ToJson
// writes them.
struct ExpectedSpec {
    std::string regexString;
    bool pathEnabled;
    std::int32_t pathDepth;
    bool queryEnabled;
    std::string queryParams;
};

// Lines take the same form as the Python walk: the array line with its length, then one line per
// element with the hex of its bytes.
void AppendStrings(std::vector<std::string>& lines, const std::string& path,
                   const std::vector<std::string>& texts) {
    lines.push_back(path + "\tarray\t" + std::to_string(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        lines.push_back(path + "[" + std::to_string(i) + "]\tstr\t" + HexOf(texts[i]));
    }
}

void AppendSpecs(std::vector<std::string>& lines, const std::string& path,
                 const std::vector<ExpectedSpec>& specs) {
    auto boolText = [](bool value) { return value ? "true" : "false"; };
    lines.push_back(path + "\tarray\t" + std::to_string(specs.size()));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        std::string entry = path + "[" + std::to_string(i) + "]";
        std::string detail = entry + ".componentDetail";
        // The order must match the Python walk, which visits keys in document order: regexString,
        // then componentDetail, then its four fields.
        lines.push_back(entry + "\tobject");
        lines.push_back(entry + ".regexString\tstr\t" + HexOf(specs[i].regexString));
        lines.push_back(detail + "\tobject");
        lines.push_back(detail + ".pathEnabled\tbool\t" + boolText(specs[i].pathEnabled));
        lines.push_back(detail + ".pathDepth\tint\t" + std::to_string(specs[i].pathDepth));
        lines.push_back(detail + ".queryEnabled\tbool\t" + boolText(specs[i].queryEnabled));
        lines.push_back(detail + ".queryParams\tstr\t" + HexOf(specs[i].queryParams));
    }
}

// What a strict JSON parser must find in the document, independent of how the helper escapes.
std::vector<std::string> ExpectedValues(std::uint64_t timestamp,
                                        const std::vector<std::string>& deny,
                                        const std::vector<std::string>& allow,
                                        const std::vector<ExpectedSpec>& tab,
                                        const std::vector<ExpectedSpec>& request) {
    // "$" is the root path the flattening script starts from.
    std::vector<std::string> lines = {"$\tobject", "$.formatVersion\tint\t1",
                                      "$.configTimestamp\tint\t" + std::to_string(timestamp),
                                      "$.blackWhitelists\tobject"};
    AppendStrings(lines, "$.blackWhitelists.blacklist", deny);
    AppendStrings(lines, "$.blackWhitelists.whitelist", allow);
    lines.push_back("$.urlComponentDetails\tobject");
    AppendSpecs(lines, "$.urlComponentDetails.tabUrlSpecs", tab);
    AppendSpecs(lines, "$.urlComponentDetails.requestUrlSpecs", request);
    return lines;
}

// Covers bytes 1 to 0x1F. NUL is left out here and tested on its own, since an embedded NUL needs
// an explicit length.
std::string AllControlBytes() {
    std::string text;
    for (int byte = 1; byte < 0x20; ++byte) {
        text += static_cast<char>(byte);
    }
    return text;
}

// Whatever the agent configured, the extension must receive a document that parses and gives back
// exactly the configured texts.
TEST(BrowserConfigurationTest, HostileTextsGiveValidJsonWithTheConfiguredValues) {
    // Each entry stresses escaping: a quote, backslashes, slashes, every control byte, an embedded
    // NUL, DEL, multi-byte UTF-8, a literal backslash-u sequence that must stay as written, and
    // the empty string.
    const std::vector<std::string> deny = {
        "a\"b",
        "back\\\\slash",
        "a/b//c",
        "\\/",
        AllControlBytes(),
        std::string("nul\0byte", 8),
        "\x7f",
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
        "line\xe2\x80\xa8sep",
        "\\u0041 is not unescaped",
        "",
    };
    const std::vector<std::string> allow = {"^https://[^/]+\\.example\\.com/\"]}", "\\\""};
    const std::string hostileUrl = "^https?://x\"\\y/\x01\x1f\t\xc3\xbc";
    const std::string hostileParams = "a\"b,c\\d,e/f,\xc3\xbc,\t,";

    BrowserConfiguration configuration;
    configuration.configTimestamp = 1700000000;
    ASSERT_TRUE(configuration.lists.AddToDenylist(deny));
    ASSERT_TRUE(configuration.lists.AddToAllowlist(allow));
    // The query parameters must come back exactly as written between the parentheses, trailing
    // comma included. The second entry, with an empty key, checks an empty regexString.
    ASSERT_TRUE(configuration.details.AddUrlComponentDetailsKvNoLogging(
        {hostileUrl + "=host:path(3):query(" + hostileParams + ")", "=host"}, UrlType::Tab));
    ASSERT_TRUE(configuration.details.AddUrlComponentDetailsKvNoLogging(
        {"\"}]," + AllControlBytes() + "=HOST:QUERY"}, UrlType::Request));

    std::string errors;
    std::optional<std::vector<std::string>> parsed = FlattenJson(configuration.ToJson(), errors);
    // On failure, the parser's error output is shown.
    ASSERT_TRUE(parsed) << errors;
    EXPECT_EQ(*parsed, ExpectedValues(
                           1700000000, deny, allow,
                           {{hostileUrl, true, 3, true, hostileParams}, {"", false, 0, false, ""}},
                           {{"\"}]," + AllControlBytes(), false, 0, true, ""}}));
}

}  // namespace
}  // namespace nimbrel::browserconfig
