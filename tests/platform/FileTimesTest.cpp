/*
 * Checks the modification-time reader against times set with utimes, its failure paths, and the
 * path-to-URL helper. The first test sets each time, reads it back as a FileTime and compares
 * microsecond counts. The second checks that each failing path leaves a preset time alone and logs
 * nothing. The third checks that the URL comes back with one reference, owned by the caller.
 */
#include "platform/FileTimes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "platform/ScopedCFRef.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using nimbrel::platform::FileTime;
using nimbrel::platform::ResultCode;
using nimbrel::platform::ScopedCFRef;
using nimbrel::testing::LogCapture;
using nimbrel::testing::TempDir;
using nimbrel::testing::WriteWholeFile;
using ::testing::IsEmpty;

TEST(FileTimesTest, ModificationTimeMatchesTheTimeSetToTheMicrosecond) {
    TempDir directory;
    std::string path = directory.Join("Config Cache.plist");
    WriteWholeFile(path, "x");
    struct Case {
        const char* name;
        timeval time;
    };
    const Case cases[] = {
        {"whole second", {1700000000, 0}},
        {"one microsecond", {1700000000, 1}},
        {"cut would lose a microsecond", {1700000000, 779792}},
        {"last microsecond", {1700000000, 999999}},
        {"before 1970", {-86400, 250000}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // utimes takes the access time and then the modification time, and both get the case's
        // value.
        const timeval times[2] = {test.time, test.time};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
        FileTime time{};
        ASSERT_EQ(nimbrel::platform::GetFileModificationTime(path, time), ResultCode::Success);
        // The count is in microseconds since 1970, so "before 1970" expects -86400 * 1000000 +
        // 250000 = -86399750000.
        EXPECT_EQ(time.time_since_epoch().count(),
                  static_cast<std::int64_t>(test.time.tv_sec) * 1000000 + test.time.tv_usec);
    }
}

TEST(FileTimesTest, FailuresLeaveTheTimeAndWriteNothing) {
    TempDir directory;
    struct Case {
        const char* name;
        std::string path;
        ResultCode code;
    };
    const Case cases[] = {
        {"missing file", directory.Join("missing.plist"), ResultCode::Failure},
        {"empty path", "", ResultCode::Failure},
        {"zero byte in the path", std::string("/tmp\0/x", 7), ResultCode::Failure},
        {"not UTF-8", directory.Join("caf\xe9"), ResultCode::ConversionFailure},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        // A preset of 42 microseconds shows whether a failing call wrote to the output.
        FileTime time{std::chrono::microseconds(42)};
        EXPECT_EQ(nimbrel::platform::GetFileModificationTime(test.path, time), test.code);
        EXPECT_EQ(time.time_since_epoch().count(), 42);
        EXPECT_THAT(log.NewMessages(), IsEmpty());
    }
}

TEST(FileTimesTest, FileURLFromPathGivesAnOwnedURLOfThePath) {
    CFURLRef url = nullptr;
    ASSERT_EQ(nimbrel::platform::FileURLFromPath("/Library/Caches/Nimbrel/Config Cache.plist", url),
              ResultCode::Success);
    ScopedCFRef held(url);
    // A count of one means the caller's reference is the only one, and the holder releases it.
    EXPECT_EQ(CFGetRetainCount(url), 1);
    char path[1024];
    ASSERT_TRUE(
        CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path));
    // The space comes back as a space, not percent-escaped.
    EXPECT_STREQ(path, "/Library/Caches/Nimbrel/Config Cache.plist");
}

}  // namespace
