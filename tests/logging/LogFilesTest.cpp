/*
 * Tests the log path helpers and the file creation helpers: where the configuration log lives,
 * which directory holds a log, and making directories and files on disk inside a temporary
 * directory.
 */
#include "logging/LogFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"

namespace nimbrel::logging {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::ReadWholeFile;
using nimbrel::testing::TempDir;
using nimbrel::testing::WriteWholeFile;

// Only the last extension of the name, when there is one, is replaced by Configuration.log. A name
// with no extension just gets the suffix, and a root or bare name keeps its own placing.
TEST(LogFilesTest, ConfigurationLogLiesNextToTheMainLog) {
    struct Case {
        const char* logFile;
        const char* configurationLog;
    };
    const Case cases[] = {
        {"/Users/jdoe/Library/Logs/Nimbrel/nBInSessionHelper.log",
         "/Users/jdoe/Library/Logs/Nimbrel/nBInSessionHelperConfiguration.log"},
        {"/nBInSessionHelper.log", "/nBInSessionHelperConfiguration.log"},
        {"/a/b/name", "/a/b/nameConfiguration.log"},
        {"/a/b/name.x.log", "/a/b/name.xConfiguration.log"},
        {"name.log", "nameConfiguration.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logFile);
        EXPECT_EQ(ConfigurationLogPathFor(c.logFile), c.configurationLog);
    }
}

TEST(LogFilesTest, LogDirectoryIsTheNormalisedParent) {
    // Dot and dot-dot segments are resolved before the parent is taken; a bare file name lies in
    // the current directory.
    EXPECT_EQ(LogDirectoryOf("/a/b/./c/../name.log"), "/a/b");
    EXPECT_EQ(LogDirectoryOf("name.log"), ".");
}

TEST(LogFilesTest, CreateDirectoryTreeMakesMissingParentsAndFailsOnAFile) {
    TempDir dir;
    EXPECT_TRUE(CreateDirectoryTree(dir.Join("a/b/c")).Succeeded());
    EXPECT_TRUE(fs::is_directory(dir.Join("a/b/c")));
    EXPECT_TRUE(CreateDirectoryTree(dir.Join("a/b/c")).Succeeded());  // already there

    WriteWholeFile(dir.Join("file"), "");
    // A regular file in the way makes the call fail, whether it is the target itself or a parent
    // of the target.
    EXPECT_FALSE(CreateDirectoryTree(dir.Join("file")).Succeeded());
    const FileResult below = CreateDirectoryTree(dir.Join("file/sub"));
    EXPECT_FALSE(below.Succeeded());
    // The failure carries either an error code or some text, and the test accepts either one.
    EXPECT_TRUE(below.Error() || !below.Text().empty());
}

// Missing parent directories are created too, and a file that already exists keeps its content.
TEST(LogFilesTest, EnsureFileExistsCreatesButNeverTruncates) {
    TempDir dir;
    const std::string path = dir.Join("new/dir/file.log");
    EXPECT_TRUE(EnsureFileExists(path).Succeeded());
    EXPECT_TRUE(fs::is_regular_file(path));

    WriteWholeFile(path, "content\n");
    EXPECT_TRUE(EnsureFileExists(path).Succeeded());
    EXPECT_EQ(ReadWholeFile(path), "content\n");

    WriteWholeFile(dir.Join("blocker"), "");
    // Fails when a parent in the path is a regular file rather than a directory.
    EXPECT_FALSE(EnsureFileExists(dir.Join("blocker/file.log")).Succeeded());
}

}  // namespace
}  // namespace nimbrel::logging
