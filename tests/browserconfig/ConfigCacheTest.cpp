/*
 * Tests where the configuration cache file lives and how CheckIfConfigIsUpToDate compares a file's
 * modification time with a stored one. LocalDomainRoot points the cache root at a temporary
 * directory, and SetModificationTime sets the file's time. LogCapture collects what each call
 * logs, so every test checks results and log lines together.
 */
#include "browserconfig/ConfigCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "LocalDomainRoot.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace nimbrel::browserconfig {
namespace {

using platform::ResultCode;
using ::testing::ElementsAre;

TEST(GetConfigCacheFilePathTest, LiesBelowTheLocalCachesFolder) {
    LocalDomainRoot root;
    // GetConfigCacheFilePath follows the NIMBREL_LOCAL_DOMAIN_ROOT that LocalDomainRoot set, so
    // both give the same path.
    EXPECT_EQ(GetConfigCacheFilePath(), root.CachePath());
}

// A caches folder the system cannot report gives no path, and the cache then counts as missing.
TEST(GetConfigCacheFilePathTest, NoCachesFolderGivesAnEmptyPathAndAMissingCache) {
    LocalDomainRoot root;
    // The root becomes a 5001-character path, and the log below shows the caches folder then comes
    // back empty. Because root was made first, its destructor restores the variable afterwards.
    setenv("NIMBREL_LOCAL_DOMAIN_ROOT", ("/" + std::string(5000, 'x')).c_str(), 1);
    testing::LogCapture log;
    BrowserConfiguration configuration;

    EXPECT_EQ(ReadConfigCache(configuration), kConfigCacheMissing);

    // The empty path passes through three calls, each logging once, and the missing file is named
    // with nothing between the angle brackets.
    EXPECT_THAT(log.NewMessages(),
                ElementsAre("ERROR,GetLibraryCachesPath,Received empty path instead of library "
                            "caches directory path",
                            "ERROR,GetConfigCacheFilePath,Path to library config cache is empty",
                            "ERROR,ReadConfigCache,ConfigCache file does not exist at <>"));
}

struct TimestampCase {
    const char* name;
    std::uint64_t stored;
    std::int64_t fileSeconds;
    std::int64_t fileMicroseconds;
    bool upToDate;
    std::uint64_t storedAfter;
};

// Only whole seconds count, so microseconds never change the answer. The stored value becomes the
// file's seconds whenever they differ, whether earlier or later, and a stored 0 counts as out of
// date.
TEST(CheckIfConfigIsUpToDateTest, ComparesWholeSecondsAndKeepsTheNewTime) {
    const TimestampCase cases[] = {
        {"first look", 0, 1700000000, 250000, false, 1700000000},
        {"same second", 1700000000, 1700000000, 999999, true, 1700000000},
        {"next second", 1700000000, 1700000001, 0, false, 1700000001},
        {"earlier second", 1700000001, 1700000000, 500000, false, 1700000000},
    };
    testing::TempDir directory;
    const std::string path = directory.Join("Config Cache.plist");
    testing::WriteWholeFile(path, "content does not matter");
    for (const TimestampCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetModificationTime(path, c.fileSeconds, c.fileMicroseconds));
        // upToDate starts as the opposite of the expected answer, which proves the function writes
        // it.
        bool upToDate = !c.upToDate;
        std::uint64_t stored = c.stored;
        testing::LogCapture log;

        EXPECT_EQ(CheckIfConfigIsUpToDate(upToDate, stored, path), ResultCode::Success);

        EXPECT_EQ(upToDate, c.upToDate);
        EXPECT_EQ(stored, c.storedAfter);
        // A successful check logs nothing.
        EXPECT_THAT(log.NewMessages(), ElementsAre());
    }
}

TEST(CheckIfConfigIsUpToDateTest, UnreadableTimeChangesNothingAndIsReportedOnce) {
    testing::TempDir directory;
    const std::string missing = directory.Join("missing.plist");
    const std::string otherMissing = directory.Join("other.plist");
    testing::LogCapture log;

    // Three failures on one path log a single line, and upToDate and stored are left as they were.
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        bool upToDate = true;
        std::uint64_t stored = 42;
        EXPECT_NE(CheckIfConfigIsUpToDate(upToDate, stored, missing), ResultCode::Success);
        EXPECT_TRUE(upToDate);
        EXPECT_EQ(stored, 42u);
    }
    bool upToDate = false;
    std::uint64_t stored = 42;
    // A different path is reported again even after the first path's report.
    ResultCode code = CheckIfConfigIsUpToDate(upToDate, stored, otherMissing);

    const std::string prefix =
        "ERROR,CheckIfConfigIsUpToDate,Could not get configuration timestamp from <";
    // Each log line ends with the name NameText gives the returned code.
    const std::string name = platform::NameText(code);
    EXPECT_THAT(log.NewMessages(),
                ElementsAre(prefix + missing + ">: " + name, prefix + otherMissing + ">: " + name));
}

}  // namespace
}  // namespace nimbrel::browserconfig
