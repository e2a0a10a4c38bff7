#include "port/OpenTool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "port/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

using nimbrel::testing::ReadWholeFile;
using nimbrel::testing::ScopedEnvironment;
using nimbrel::testing::TempDir;
using nimbrel::testing::WriteWholeFile;

// An opener first on PATH that records its argument count, its arguments and where its standard
// output goes.
class OpenToolTest : public ::testing::Test {
  protected:
    OpenToolTest() {
        std::string opener = _folder.Join("xdg-open");
        WriteWholeFile(opener,
                       "#!/bin/sh\n"
                       "printf '%s\\0' \"$#\" \"$@\" \"$(readlink /proc/$$/fd/1)\" > \"" +
                           Record() + "\"\n");
        chmod(opener.c_str(), 0700);
        _environment.Set("PATH", _folder.Path() + ":/usr/bin:/bin");
    }

    std::string Record() const { return _folder.Join("record"); }

    TempDir _folder;
    ScopedEnvironment _environment;
};

TEST_F(OpenToolTest, ThePathIsTheOnlyArgumentTakenLiterally) {
    const std::string path = "/Applications/With Blank/$(touch nope); 'quoted'.app";
    ASSERT_EQ(NBRunOpenTool(path.c_str()), 0);
    // Waited for: the record is complete when the call returns.
    EXPECT_EQ(ReadWholeFile(Record()), std::string("1\0", 2) + path + std::string("\0", 1) +
                                           "/dev/null" + std::string("\0", 1));
}

TEST_F(OpenToolTest, AMissingToolIsAnErrorNumber) {
    _environment.Set("PATH", _folder.Join("empty"));
    EXPECT_EQ(NBRunOpenTool("/x.app"), ENOENT);
}

}  // namespace
