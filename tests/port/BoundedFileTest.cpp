// Reading a small file written by another program, bounded in size and never blocking.

#include "BoundedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace nimbrel::port {
namespace {

using nimbrel::testing::TempDir;
using nimbrel::testing::WriteWholeFile;

constexpr std::size_t kLimit = 16;

TEST(BoundedFileTest, ARegularFileUpToTheLimitIsReadWhole) {
    TempDir folder;
    const std::string cases[] = {"", "AUDIT=4\n", std::string(kLimit, 'x'), std::string("a\0b", 3)};
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        WriteWholeFile(folder.Join("file"), content);
        EXPECT_EQ(ReadBoundedRegularFile(folder.Join("file"), kLimit), content);
    }
}

TEST(BoundedFileTest, AnythingElseGivesNothing) {
    TempDir folder;
    WriteWholeFile(folder.Join("large"), std::string(kLimit + 1, 'x'));
    WriteWholeFile(folder.Join("target"), "AUDIT=4\n");
    ASSERT_EQ(symlink(folder.Join("target").c_str(), folder.Join("link").c_str()), 0);
    // Opened for reading without a writer, a FIFO would hold an ordinary open for ever.
    ASSERT_EQ(mkfifo(folder.Join("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.Join("folder").c_str(), 0700), 0);
    for (const char* name : {"large", "link", "fifo", "folder", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadBoundedRegularFile(folder.Join(name), kLimit), std::nullopt);
    }
}

}  // namespace
}  // namespace nimbrel::port
