/*
 * Checks that GetBundleExecutablePath succeeds and gives an absolute path equal to the target of
 * /proc/self/exe for the running test program.
 */
#include "platform/BundlePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(BundlePathTest, ExecutablePathIsThisProgram) {
    std::string path;
    ASSERT_EQ(nimbrel::platform::GetBundleExecutablePath(path),
              nimbrel::platform::ResultCode::Success);
    EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
}

}  // namespace
