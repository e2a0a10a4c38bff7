/*
 * Checks that ReadConfigCache loads caches in the encodings and plist forms that other writers
 * produce. Each cache is compared with a twin file that holds only what plistlib reads as string
 * arrays under the four keys. The Python writer puts every cache and its ".expected" twin into a
 * temporary directory. ReadAsCache then copies one file at a time over the local domain's cache
 * path, gives it the same modification time, and reads it with a new configuration. Because both
 * reads of a case carry the same timestamp, their JSON documents and their ERROR lines can be
 * compared directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LocalDomainRoot.h"
#include "PythonScript.h"
#include "browserconfig/BrowserConfiguration.h"
#include "browserconfig/ConfigCache.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace nimbrel::browserconfig {
namespace {

using ::testing::ElementsAreArray;

// Every copied file gets this same time. It can be reused because each read starts from a new
// configuration, and it makes configTimestamp equal in the expected and actual documents.
constexpr std::int64_t kModificationTime = 1700000000;

// Caches as other writers leave them: text in other encodings, keyed-archive identifiers, and
// nesting past the reader's limit. For each, "<name>.expected" holds what the helper must load: the
// keys that plistlib reads from the cache as arrays of strings, written as a plain UTF-8 list.
constexpr const char* kCacheWriter = R"PY(
import codecs, os, plistlib, sys
sys.setrecursionlimit(20000)
out = sys.argv[1]
XML, BIN = plistlib.FMT_XML, plistlib.FMT_BINARY
KEYS = ("URL_Filter_Denylist", "URL_Filter_Allowlist", "URL_Spec_Tab", "URL_Spec_Request")
LATIN = ["caf\u00e9", "Gr\u00fc\u00dfe \u00ff"]
WIDE = LATIN + ["\u20ac \U0001F600 \u65e5\u672c"]

def config(deny, **changes):
    value = {
        "URL_Filter_Denylist": deny,
        "URL_Filter_Allowlist": ["^https://intranet/", "^https://caf\u00e9/"],
        "URL_Spec_Tab": ["^https://mail\\.=host:path(2)"],
        "URL_Spec_Request": ["^https://api/=host:query(id,q)"],
    }
    value.update(changes)
    return value

def nested(levels):
    value = "leaf"
    for _ in range(levels):
        value = [value]
    return value

def declared(value, encoding):
    text = plistlib.dumps(value, fmt=XML).decode("utf-8")
    return text.replace('encoding="UTF-8"', 'encoding="' + encoding + '"', 1)

caches = {
    "utf8-bom": codecs.BOM_UTF8 + plistlib.dumps(config(WIDE), fmt=XML),
    "utf16le-bom": codecs.BOM_UTF16_LE + declared(config(WIDE), "UTF-16").encode("utf-16-le"),
    "utf16be-bom": codecs.BOM_UTF16_BE + declared(config(WIDE), "UTF-16").encode("utf-16-be"),
    "latin1": declared(config(LATIN), "ISO-8859-1").encode("latin-1"),
    "uid-ignored": plistlib.dumps(config(WIDE, Archive={"$top": {"root": plistlib.UID(1)}}), fmt=BIN),
    "uid-read": plistlib.dumps(config(WIDE, URL_Filter_Allowlist=["^https://a/", plistlib.UID(1)]), fmt=BIN),
    "deep-ignored.xml": plistlib.dumps(config(WIDE, Other=nested(600)), fmt=XML),
    "deep-ignored.bin": plistlib.dumps(config(WIDE, Other=nested(600)), fmt=BIN),
    "deep-read.xml": plistlib.dumps(config(WIDE, URL_Spec_Tab=nested(600)), fmt=XML),
    "deep-read.bin": plistlib.dumps(config(WIDE, URL_Spec_Tab=nested(600)), fmt=BIN),
}
for name, data in caches.items():
    read = plistlib.loads(data)
    loadable = {key: value for key, value in read.items() if key in KEYS and isinstance(value, list)
                and all(isinstance(item, str) for item in value)}
    for file, content in ((name, data), (name + ".expected", plistlib.dumps(loadable, fmt=XML))):
        with open(os.path.join(out, file), "wb") as f:
            f.write(content)
)PY";

// One cache form: the file's name in the prepared directory, and the keys that plistlib reads
// there but not as arrays of strings. Each of those keys is expected to log one "No configuration"
// error, in this order.
struct AcceptedCache {
    const char* file;
    std::vector<std::string> unreadableKeys;
};

// What one read yields: the return code, the JSON document, and only the ERROR lines that
// ReadConfigCache logged.
struct ReadOutcome {
    std::int32_t result;
    std::string document;
    std::vector<std::string> errors;
};

// Reads the file as the cache, with a configuration that has seen no cache before.
ReadOutcome ReadAsCache(const std::string& file, const LocalDomainRoot& root) {
    // Overwriting is needed because every read, in every case, goes to the same cache path.
    std::filesystem::copy_file(file, root.CachePath(),
                               std::filesystem::copy_options::overwrite_existing);
    // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions that
    // return void.
    EXPECT_TRUE(SetModificationTime(root.CachePath(), kModificationTime, 0));
    testing::LogCapture log;
    // A new configuration each time, so that an earlier read of a file with the same modification
    // second does not make this one count as unchanged.
    BrowserConfiguration configuration;
    ReadOutcome outcome;
    outcome.result = ReadConfigCache(configuration);
    outcome.document = configuration.ToJson();
    for (const std::string& message : log.NewMessages()) {
        // rfind at position 0 is a starts-with test, so traces and other functions' messages are
        // left out.
        if (message.rfind("ERROR,ReadConfigCache,", 0) == 0) {
            outcome.errors.push_back(message);
        }
    }
    return outcome;
}

// What the platform's reader and plistlib read, the helper loads: every key that holds an array
// of strings arrives with the right text, and only a key that holds something else reports it.
TEST(ReadConfigCacheAcceptedFormsTest, LoadsWhatPlistlibReadsFromTheCache) {
    testing::TempDir prepared;
    // The temporary directory's path becomes sys.argv[1] of the writer, which puts all twenty
    // files there.
    std::optional<ScriptResult> written = RunPython(kCacheWriter, {prepared.Path()});
    ASSERT_TRUE(written);
    // A non-zero exit prints the script's error output.
    ASSERT_EQ(written->exitStatus, 0) << written->errors;
    LocalDomainRoot root;
    // The order matters: documents[1] is the UTF-16LE cache and documents[3] is the Latin-1 one.
    const AcceptedCache cases[] = {
        {"utf8-bom", {}},
        {"utf16le-bom", {}},
        {"utf16be-bom", {}},
        {"latin1", {}},
        {"uid-ignored", {}},
        {"uid-read", {"URL_Filter_Allowlist"}},
        {"deep-ignored.xml", {}},
        {"deep-ignored.bin", {}},
        {"deep-read.xml", {"URL_Spec_Tab"}},
        {"deep-read.bin", {"URL_Spec_Tab"}},
    };
    std::vector<std::string> documents;
    for (const AcceptedCache& c : cases) {
        SCOPED_TRACE(c.file);
        // The expected twin lacks the unreadable keys entirely. An absent key logs the same error
        // as one of another type, so both reads must report the same list.
        ReadOutcome expected = ReadAsCache(prepared.Join(std::string(c.file) + ".expected"), root);
        ReadOutcome outcome = ReadAsCache(prepared.Join(c.file), root);

        // The read succeeds even when a key cannot be loaded; only that key's collection stays
        // empty.
        EXPECT_EQ(outcome.result, kConfigCacheRead);
        EXPECT_EQ(outcome.document, expected.document);
        std::vector<std::string> errors;
        for (const std::string& key : c.unreadableKeys) {
            errors.push_back("ERROR,ReadConfigCache,No configuration for " + key +
                             " available at " + root.CachePath());
        }
        EXPECT_THAT(expected.errors, ElementsAreArray(errors));
        EXPECT_THAT(outcome.errors, ElementsAreArray(errors));
        documents.push_back(outcome.document);
    }
    // The texts that only the encoded caches carry arrive as their UTF-8 bytes.
    EXPECT_THAT(documents[1], ::testing::HasSubstr("\"caf\u00e9\",\"Gr\u00fc\u00dfe \u00ff\","
                                                   "\"\u20ac \U0001F600 \u65e5\u672c\""));
    // The Latin-1 cache holds only the two shorter texts, so its list must end right after them.
    EXPECT_THAT(documents[3], ::testing::HasSubstr("\"caf\u00e9\",\"Gr\u00fc\u00dfe \u00ff\"]"));
    std::string parseErrors;
    // Every collected document must parse as JSON.
    EXPECT_TRUE(AllParseAsJson(documents, parseErrors)) << parseErrors;
}

}  // namespace
}  // namespace nimbrel::browserconfig
