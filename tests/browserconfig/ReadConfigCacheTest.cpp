/*
 * Tests ReadConfigCache against caches that plistlib writes in XML and binary form, checking its
 * return code, the JSON document the configuration then produces, and the messages it logs. The
 * fixture keeps one BrowserConfiguration across all reads of a test. So a file whose modification
 * second has already been delivered yields that timestamp with empty collections. InstallCache
 * copies a prepared file over the cache path and sets its time, which is how tests make a file
 * look changed or unchanged. PrepareCaches must have written a name before InstallCache uses it,
 * and TearDown checks that every document taken through Document parses as JSON.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LocalDomainRoot.h"
#include "PythonScript.h"
#include "browserconfig/BrowserConfiguration.h"
#include "browserconfig/ConfigCache.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace nimbrel::browserconfig {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Only whole seconds are delivered: InstallCache may add microseconds, but configTimestamp stays
// this number.
constexpr std::int64_t kFirstTime = 1700000000;

// The collections when nothing is loaded: four empty arrays, plus the brace that closes the whole
// document.
constexpr const char* kEmptyCollections =
    R"("blackWhitelists": {"blacklist": [],"whitelist": []},)"
    R"("urlComponentDetails": {"tabUrlSpecs": [],"requestUrlSpecs": []}})";

// Patterns stay as written in the cache; JSON escaping shows only in the expected documents.
const std::vector<std::string> kDeny = {"^https?://blocked\\.example/", "tracker"};
const std::vector<std::string> kAllow = {"^https://intranet/"};
// The second line's spec is rejected, so the document holds one tab entry while the trace still
// counts two lines.
const std::vector<std::string> kTab = {"^https://mail\\.=host:path(2)", "bad line=hostname"};
const std::vector<std::string> kRequest = {"^https://api/=host:query(id,q)"};

// A Python dict literal, which the plist writers take as the root of the property list.
std::string FullCache() {
    return "{'URL_Filter_Denylist': " + PythonTextList(kDeny) +
           ", 'URL_Filter_Allowlist': " + PythonTextList(kAllow) +
           ", 'URL_Spec_Tab': " + PythonTextList(kTab) +
           ", 'URL_Spec_Request': " + PythonTextList(kRequest) + "}";
}

// The document for FullCache: each solidus is written as "\/", each backslash is doubled, and "bad
// line=hostname" does not appear.
std::string FullDocument(std::uint64_t timestamp) {
    return R"({"formatVersion": 1,"configTimestamp": )" + std::to_string(timestamp) +
           R"(,"blackWhitelists": {"blacklist": ["^https?:\/\/blocked\\.example\/","tracker"],)"
           R"("whitelist": ["^https:\/\/intranet\/"]},"urlComponentDetails": {"tabUrlSpecs": [)"
           R"({"regexString":"^https:\/\/mail\\.","componentDetail":{"pathEnabled":true,)"
           R"("pathDepth":2,"queryEnabled":false,"queryParams":""}}],"requestUrlSpecs": [)"
           R"({"regexString":"^https:\/\/api\/","componentDetail":{"pathEnabled":false,)"
           R"("pathDepth":0,"queryEnabled":true,"queryParams":"id,q"}}]}})";
}

// The document of a read that loads nothing; the timestamp is the last one delivered, or 0 if none
// was.
std::string EmptyDocument(std::uint64_t timestamp) {
    return R"({"formatVersion": 1,"configTimestamp": )" + std::to_string(timestamp) + "," +
           kEmptyCollections;
}

// Each test runs against a cache written by plistlib in the parameter's format ("xml", "binary").
class ReadConfigCacheTest : public ::testing::TestWithParam<const char*> {
  protected:
    // Writes the named caches in one run of plistlib, for InstallCache to put in place.
    void PrepareCaches(const std::vector<std::pair<std::string, std::string>>& namedRoots) {
        std::vector<PlistFixture> fixtures;
        for (const auto& [name, rootExpression] : namedRoots) {
            // Each prepared file is named after its case, inside the temporary directory.
            fixtures.push_back({_prepared.Join(name), rootExpression});
        }
        // An empty string means every fixture was written; anything else is the writer's error
        // text.
        ASSERT_EQ(WritePlistFixtures(GetParam(), fixtures), "");
    }

    void InstallCache(const std::string& name, std::int64_t seconds,
                      std::int64_t microseconds = 0) {
        // Overwriting lets a test put several prepared caches in place one after another.
        std::filesystem::copy_file(_prepared.Join(name), _root.CachePath(),
                                   std::filesystem::copy_options::overwrite_existing);
        // Microseconds let two installs fall in the same second, e.g. 100000 and 900000 at
        // kFirstTime.
        ASSERT_TRUE(SetModificationTime(_root.CachePath(), seconds, microseconds));
    }

    void WriteCache(const std::string& rootExpression, std::int64_t seconds) {
        PrepareCaches({{"cache", rootExpression}});
        InstallCache("cache", seconds);
    }

    void WriteRawCache(const std::string& content, std::int64_t seconds) {
        // The content is written as given, so it need not be a property list.
        testing::WriteWholeFile(_root.CachePath(), content);
        ASSERT_TRUE(SetModificationTime(_root.CachePath(), seconds, 0));
    }

    // The document the extension would receive; every one is checked to parse as JSON at the end.
    std::string Document() {
        // Keeps every document for the JSON check in TearDown.
        _documents.push_back(_configuration.ToJson());
        return _documents.back();
    }

    void TearDown() override {
        std::string errors;
        EXPECT_TRUE(AllParseAsJson(_documents, errors)) << errors;
    }

    // Messages of ReadConfigCache itself, without those of the helpers it calls.
    std::vector<std::string> ReadMessages() {
        std::vector<std::string> own;
        for (const std::string& message : _log.NewMessages()) {
            // Matches the source field anywhere in the line, so both the TRACE and the ERROR lines
            // of ReadConfigCache are kept.
            if (message.find(",ReadConfigCache,") != std::string::npos) {
                own.push_back(message);
            }
        }
        return own;
    }

    std::string Path() const { return _root.CachePath(); }

    LocalDomainRoot _root;
    testing::TempDir _prepared;
    testing::LogCapture _log;
    // Kept for the whole test, so each read sees what earlier reads delivered.
    BrowserConfiguration _configuration;
    std::vector<std::string> _documents;
};

TEST_P(ReadConfigCacheTest, FullCacheLoadsIntoTheExactDocument) {
    PrepareCaches({{"full", FullCache()}});
    InstallCache("full", kFirstTime, 750000);

    EXPECT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);

    // The 750000 microseconds do not show: the timestamp is kFirstTime.
    EXPECT_EQ(Document(), FullDocument(kFirstTime));
    // Traces come in the order denylist, allowlist, tab, request, each giving its array's length.
    EXPECT_THAT(ReadMessages(), ElementsAre("TRACE,ReadConfigCache,Successfully read <2> lines for "
                                            "<URL_Filter_Denylist> at " +
                                                Path(),
                                            "TRACE,ReadConfigCache,Successfully read <1> lines for "
                                            "<URL_Filter_Allowlist> at " +
                                                Path(),
                                            "TRACE,ReadConfigCache,Successfully read <2> lines for "
                                            "<URL_Spec_Tab> at " +
                                                Path(),
                                            "TRACE,ReadConfigCache,Successfully read <1> lines for "
                                            "<URL_Spec_Request> at " +
                                                Path()));
}

// An unchanged file is not read again: the extension gets the same timestamp with empty lists and
// keeps what it has. Only a different whole second counts as a change.
TEST_P(ReadConfigCacheTest, UnchangedSecondGivesTheSameTimestampWithEmptyCollections) {
    PrepareCaches({{"full", FullCache()}, {"rewritten", "{'URL_Filter_Denylist': ['rewritten']}"}});
    InstallCache("full", kFirstTime, 100000);
    ASSERT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);
    ASSERT_EQ(Document(), FullDocument(kFirstTime));

    // Same file and same second, so no lines are loaded, yet the result is still kConfigCacheRead.
    EXPECT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);
    EXPECT_EQ(Document(), EmptyDocument(kFirstTime));

    // A different file at kFirstTime plus 900000 microseconds still counts as unchanged, so
    // "rewritten" never appears.
    InstallCache("rewritten", kFirstTime, 900000);
    EXPECT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);
    EXPECT_EQ(Document(), EmptyDocument(kFirstTime));

    // One second later, the full content is delivered again.
    InstallCache("full", kFirstTime + 1);
    EXPECT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);
    EXPECT_EQ(Document(), FullDocument(kFirstTime + 1));
}

// A changed file that cannot be loaded is read again on the next call instead of being taken as
// delivered, and meanwhile the document is the one of an unchanged file, which lets the extension
// keep what it has; once the file is repaired (even within the same second) its content arrives.
TEST_P(ReadConfigCacheTest, ChangedFileThatFailsToLoadIsReadAgain) {
    PrepareCaches({{"full", FullCache()}});
    InstallCache("full", kFirstTime);
    ASSERT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);
    _log.Clear();

    // Sixty seconds later and not a plist, so the file has changed but cannot be read.
    WriteRawCache("this is not a property list", kFirstTime + 60);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(ReadConfigCache(_configuration),
                  static_cast<std::int32_t>(platform::ResultCode::ReadingFailure));
        // The timestamp stays kFirstTime, the last one delivered, not kFirstTime + 60.
        EXPECT_EQ(Document(), EmptyDocument(kFirstTime));
        EXPECT_THAT(ReadMessages(), ElementsAre("ERROR,ReadConfigCache,Could not read ConfigCache "
                                                "plist at <" +
                                                Path() + ">: ReadingFailure"));
    }

    // This is the same second as the failed file, but it is read anyway, because the failure did
    // not record kFirstTime + 60 as delivered.
    InstallCache("full", kFirstTime + 60, 500000);
    EXPECT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);
    EXPECT_EQ(Document(), FullDocument(kFirstTime + 60));
}

TEST_P(ReadConfigCacheTest, RootThatIsNoDictionaryIsIllFormed) {
    // The root is an array, not a dict.
    WriteCache(PythonTextList(kDeny), kFirstTime);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(ReadConfigCache(_configuration), kConfigCacheIllFormed);
        // Timestamp 0, because nothing has been delivered in this test.
        EXPECT_EQ(Document(), EmptyDocument(0));
        EXPECT_THAT(ReadMessages(), ElementsAre("ERROR,ReadConfigCache,Read plist from <" + Path() +
                                                "> seams to be ill-formed"));
    }
}

struct PartialCase {
    const char* name;
    std::string rootExpression;
    std::vector<std::string> missingKeys;
    std::string collections;
};

// A key that is absent or does not hold an array of strings leaves its collection empty; the
// others still load and the read succeeds.
TEST_P(ReadConfigCacheTest, KeyWithoutStringArrayLeavesOnlyItsCollectionEmpty) {
    // In "values of other types", even an array holding one string and one number counts as not
    // loadable.
    const PartialCase cases[] = {
        {"deny list only",
         "{'URL_Filter_Denylist': ['a'], 'Unrelated': ['x']}",
         {"URL_Filter_Allowlist", "URL_Spec_Tab", "URL_Spec_Request"},
         R"("blackWhitelists": {"blacklist": ["a"],"whitelist": []},)"
         R"("urlComponentDetails": {"tabUrlSpecs": [],"requestUrlSpecs": []}})"},
        {"values of other types",
         "{'URL_Filter_Denylist': 'a', 'URL_Filter_Allowlist': [1], 'URL_Spec_Tab': {'a': 'b'},"
         " 'URL_Spec_Request': ['^r=host', 5]}",
         {"URL_Filter_Denylist", "URL_Filter_Allowlist", "URL_Spec_Tab", "URL_Spec_Request"},
         kEmptyCollections},
        {"empty arrays",
         "{'URL_Filter_Denylist': [], 'URL_Filter_Allowlist': [],"
         " 'URL_Spec_Tab': [], 'URL_Spec_Request': []}",
         {},
         kEmptyCollections},
    };
    std::vector<std::pair<std::string, std::string>> roots;
    for (const PartialCase& c : cases) {
        roots.emplace_back(c.name, c.rootExpression);
    }
    PrepareCaches(roots);
    std::int64_t seconds = kFirstTime;
    for (const PartialCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets the next second, so the one shared configuration reads it as changed.
        InstallCache(c.name, ++seconds);

        EXPECT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);

        std::vector<std::string> expected;
        for (const std::string& key : c.missingKeys) {
            expected.push_back("ERROR,ReadConfigCache,No configuration for " + key +
                               " available at " + Path());
        }
        std::vector<std::string> errors;
        for (const std::string& message : ReadMessages()) {
            // Keeps only errors; the traces of loaded keys are dropped here.
            if (message.rfind("ERROR,", 0) == 0) {
                errors.push_back(message);
            }
        }
        EXPECT_THAT(errors, ElementsAreArray(expected));
        // The timestamp is the second just installed, even when no key loaded.
        EXPECT_EQ(Document(), R"({"formatVersion": 1,"configTimestamp": )" +
                                  std::to_string(seconds) + "," + c.collections);
    }
}

// The count in the trace message is the array's length, although the deny list stops at the
// first pattern that does not compile.
TEST_P(ReadConfigCacheTest, InvalidPatternEndsTheListButTheArrayIsCountedWhole) {
    // "(" does not compile, so "four" and "five" are not added.
    WriteCache("{'URL_Filter_Denylist': ['one', 'two', '(', 'four', 'five']}", kFirstTime);

    EXPECT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);

    EXPECT_THAT(ReadMessages(), ::testing::Contains("TRACE,ReadConfigCache,Successfully read <5> "
                                                    "lines for <URL_Filter_Denylist> at " +
                                                    Path()));
    EXPECT_THAT(Document(), ::testing::HasSubstr(R"("blacklist": ["one","two"],)"));
}

// A file that goes away leaves the document of an unchanged file, under the last timestamp seen.
TEST_P(ReadConfigCacheTest, MissingFileFailsEveryRead) {
    PrepareCaches({{"full", FullCache()}});
    InstallCache("full", kFirstTime);
    ASSERT_EQ(ReadConfigCache(_configuration), kConfigCacheRead);
    // The file is removed after a successful read, so the last delivered timestamp is kFirstTime.
    std::filesystem::remove(Path());
    _log.Clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(ReadConfigCache(_configuration), kConfigCacheMissing);
        EXPECT_EQ(Document(), EmptyDocument(kFirstTime));
        EXPECT_THAT(ReadMessages(), ElementsAre("ERROR,ReadConfigCache,ConfigCache file does not "
                                                "exist at <" +
                                                Path() + ">"));
    }
}

// Each TEST_P above runs once with "xml" and once with "binary" as GetParam().
INSTANTIATE_TEST_SUITE_P(PlistFormats, ReadConfigCacheTest, ::testing::Values("xml", "binary"));

// Texts that only a binary property list can carry (control bytes) and non-ASCII text reach the
// extension as a parseable document holding exactly the configured texts.
TEST(ReadConfigCacheJsonTest, HostileCacheTextsArriveUnchanged) {
    LocalDomainRoot root;
    testing::LogCapture log;
    std::string controls;
    // Bytes 1 to 31, all control characters; a binary plist is used because XML cannot carry most
    // of them.
    for (int byte = 1; byte < 0x20; ++byte) {
        controls += static_cast<char>(byte);
    }
    // A quote, backslashes and a solidus, which JSON escapes; the control bytes; multi-byte UTF-8;
    // and the DEL byte followed by a three-byte UTF-8 sequence.
    const std::vector<std::string> deny = {"a\"b\\\\c/d", controls, "caf\xc3\xa9 \xf0\x9f\x98\x80",
                                           "\x7f\xe2\x80\xa8"};
    // Starts with text that would close the JSON string and object if it were written unescaped.
    const std::string tabUrl = "\"},\\/" + controls;
    // The tab spec's query list also carries a non-ASCII letter, a quote and a solidus.
    ASSERT_EQ(
        WritePlistFixture(root.CachePath(), "binary",
                          "{'URL_Filter_Denylist': " + PythonTextList(deny) + ", 'URL_Spec_Tab': " +
                              PythonTextList({tabUrl + "=host:query(\xc3\xbc,\"/)"}) + "}"),
        "");
    ASSERT_TRUE(SetModificationTime(root.CachePath(), kFirstTime, 0));
    BrowserConfiguration configuration;

    ASSERT_EQ(ReadConfigCache(configuration), kConfigCacheRead);

    std::string errors;
    // As the expected lines show, FlattenJson turns the document into one line per value, and
    // string lines hold the path, "str" and the value in hex.
    std::optional<std::vector<std::string>> values = FlattenJson(configuration.ToJson(), errors);
    ASSERT_TRUE(values) << errors;
    std::vector<std::string> strings;
    for (const std::string& line : *values) {
        if (line.find("\tstr\t") != std::string::npos) {
            strings.push_back(line);
        }
    }
    // Comparing hex against the configured bytes exposes any byte that changed on the way.
    EXPECT_THAT(
        strings,
        ElementsAre("$.blackWhitelists.blacklist[0]\tstr\t" + HexOf(deny[0]),
                    "$.blackWhitelists.blacklist[1]\tstr\t" + HexOf(deny[1]),
                    "$.blackWhitelists.blacklist[2]\tstr\t" + HexOf(deny[2]),
                    "$.blackWhitelists.blacklist[3]\tstr\t" + HexOf(deny[3]),
                    "$.urlComponentDetails.tabUrlSpecs[0].regexString\tstr\t" + HexOf(tabUrl),
                    "$.urlComponentDetails.tabUrlSpecs[0].componentDetail.queryParams\tstr\t" +
                        HexOf("\xc3\xbc,\"/")));
}

}  // namespace
}  // namespace nimbrel::browserconfig
