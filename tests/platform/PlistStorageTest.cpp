/*
 * Tests ReadPlistFromDisk against files written by Python's plistlib, an empty file, a garbage
 * file, missing paths and paths blocked by permissions. Each read checks the result code, whether
 * the output reference was written and the exact log lines. On success the test owns the returned
 * reference through ScopedCFRef. The permission cases need a thread without root's file
 * privileges, which RunWithoutFilePrivileges provides or reports that it cannot.
 */
#include "platform/PlistStorage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/CFValueAccess.h"
#include "platform/ScopedCFRef.h"
#include "platform/SystemErrorText.h"
#include "port/CoreFoundation.h"
#include "support/LogCapture.h"
#include "support/PythonRunner.h"
#include "support/TempDir.h"

namespace {

using nimbrel::platform::ReadPlistFromDisk;
using nimbrel::platform::ResultCode;
using nimbrel::platform::ScopedCFRef;
using nimbrel::testing::LogCapture;
using nimbrel::testing::RunPython;
using nimbrel::testing::TempDir;
using nimbrel::testing::WriteWholeFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The agent's writer stands in as Python's plistlib, independent of our own code.
constexpr const char* kFixtureWriter = R"PY(
import os, plistlib, sys
config = {"URL_Filter_Denylist": ["example.com", "caf\u00e9.example"], "Enabled": True}
with open(os.path.join(sys.argv[1], "config.xml"), "wb") as f:
    plistlib.dump(config, f, fmt=plistlib.FMT_XML)
with open(os.path.join(sys.argv[1], "config.bin"), "wb") as f:
    plistlib.dump(config, f, fmt=plistlib.FMT_BINARY)
)PY";

class PlistStorageTest : public ::testing::Test {
  protected:
    // Writes the same dictionary in XML and binary form, plus an empty file, bytes that form no
    // property list, and a regular file used as a fake parent folder.
    void SetUp() override {
        // The directory path reaches the script as sys.argv[1].
        ASSERT_TRUE(RunPython(kFixtureWriter, {_directory.Path()}));
        WriteWholeFile(_directory.Join("empty.plist"), "");
        WriteWholeFile(_directory.Join("garbage.plist"), "\x89PNG\r\n\x1a\n not a property list");
        WriteWholeFile(_directory.Join("regular-file"), "x");
    }

    std::string Path(const std::string& name) const { return _directory.Join(name); }

    TempDir _directory;
};

TEST_F(PlistStorageTest, ReadsXMLAndBinaryListsWithMutableContainers) {
    for (const char* name : {"config.xml", "config.bin"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        CFPropertyListRef plist = nullptr;
        ASSERT_EQ(ReadPlistFromDisk(Path(name), plist), ResultCode::Success);
        ScopedCFRef held(plist);
        ASSERT_TRUE(nimbrel::platform::ObjectIsOfType(plist, CFDictionaryGetTypeID()));
        CFDictionaryRef root = static_cast<CFDictionaryRef>(plist);
        // The non-ASCII entry checks that strings come back as UTF-8.
        EXPECT_EQ(nimbrel::platform::StringVectorFromDictionary(root, "URL_Filter_Denylist", 1),
                  (std::vector<std::string>{"example.com", "caf\u00e9.example"}));
        EXPECT_EQ(nimbrel::platform::BoolValueFromDictionary(plist, CFSTR("Enabled"), 1), true);
        // Writing into the root proves it was read as a mutable dictionary, and the two keys plus
        // "Added" make three.
        CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(root), CFSTR("Added"),
                             kCFBooleanTrue);
        EXPECT_EQ(CFDictionaryGetCount(root), 3);
        // An empty ElementsAre means no log line at all.
        EXPECT_THAT(log.NewMessages(), ElementsAre());
    }
}

TEST_F(PlistStorageTest, FailuresGiveTheirCodeAndOneMessageNamingThePath) {
    struct Case {
        const char* name;
        std::string path;
        ResultCode code;
        std::string message;
    };
    const Case cases[] = {
        {"missing file", Path("missing.plist"), ResultCode::FileNotFound,
         "WARN,ReadPlistFromDisk,Tried reading plist file, but it does not exist: " +
             Path("missing.plist")},
        {"missing directory", Path("missing/config.plist"), ResultCode::FileNotFound,
         "WARN,ReadPlistFromDisk,Tried reading plist file, but it does not exist: " +
             Path("missing/config.plist")},
        {"file as directory", Path("regular-file/config.plist"), ResultCode::FileNotFound,
         "WARN,ReadPlistFromDisk,Tried reading plist file, but it does not exist: " +
             Path("regular-file/config.plist")},
        {"empty file", Path("empty.plist"), ResultCode::ReadingFailure,
         "ERROR,ReadPlistFromDisk,Could not read plist file " + Path("empty.plist")},
        {"garbage", Path("garbage.plist"), ResultCode::ReadingFailure,
         "ERROR,ReadPlistFromDisk,Could not read plist file " + Path("garbage.plist")},
        {"directory", _directory.Path(), ResultCode::ReadingFailure,
         "ERROR,ReadPlistFromDisk,Could not read plist file " + _directory.Path()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        // A non-null sentinel shows that failures leave the output as it was.
        CFPropertyListRef plist = kCFBooleanFalse;
        EXPECT_EQ(ReadPlistFromDisk(test.path, plist), test.code);
        EXPECT_EQ(plist, kCFBooleanFalse);
        // Each failure logs exactly one line: level, function name, then text ending in the path.
        EXPECT_THAT(log.NewMessages(), ElementsAre(test.message));
    }
}

// Root passes every permission check. A thread of its own can give up that power: its file-system
// user id (per thread on Linux) becomes nobody's, which also clears its file capabilities.
template <typename Work>
bool RunWithoutFilePrivileges(Work work) {
    // Without root, permission checks already apply, so the work runs on the calling thread.
    if (geteuid() != 0) {
        work();
        return true;
    }
    bool dropped = false;
    std::thread unprivileged([&] {
        constexpr uid_t kNobody = 65534;
        // This call's return value is the old id, and success is checked by the next call instead.
        setfsuid(kNobody);
        // A call with -1 changes nothing and returns the current file-system user id, which
        // confirms the switch.
        dropped = setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(kNobody);
        if (dropped) {
            work();
        }
    });
    // Joining before reading dropped ensures the thread's writes to the captured flag are
    // complete.
    unprivileged.join();
    return dropped;
}

TEST_F(PlistStorageTest, PermissionDeniedIsAReadingFailureWithTheSystemError) {
    // Other users need search rights on the temporary folder to reach the files inside it.
    ASSERT_EQ(chmod(_directory.Path().c_str(), 0755), 0);
    // Mode 0 denies search, so stat of a child fails with EACCES.
    ASSERT_EQ(mkdir(Path("locked").c_str(), 0), 0);
    // The renamed file is a valid property list, so only its mode 0 stops the read.
    ASSERT_EQ(rename(Path("config.xml").c_str(), Path("unreadable.plist").c_str()), 0);
    ASSERT_EQ(chmod(Path("unreadable.plist").c_str(), 0), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    };
    // A blocked search fails at stat and carries the system error text, while an unreadable file
    // passes stat and fails at open.
    const Case cases[] = {
        {"parent not searchable", Path("locked/config.plist"),
         "ERROR,ReadPlistFromDisk,Could not query the file status of plist file " +
             Path("locked/config.plist") + ": " + nimbrel::platform::SystemErrorText(EACCES)},
        {"file not readable", Path("unreadable.plist"),
         "ERROR,ReadPlistFromDisk,Could not open filestream for file " + Path("unreadable.plist")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        ResultCode code = ResultCode::Success;
        CFPropertyListRef plist = nullptr;
        // GTEST_SKIP returns from the test when the privileges cannot be dropped.
        if (!RunWithoutFilePrivileges([&] { code = ReadPlistFromDisk(test.path, plist); })) {
            GTEST_SKIP() << "this process cannot give up its file privileges (setfsuid)";
        }
        EXPECT_EQ(code, ResultCode::ReadingFailure);
        EXPECT_EQ(plist, nullptr);
        EXPECT_THAT(log.NewMessages(), ElementsAre(test.message));
    }
    // Gives the owner rights on "locked" back, because a non-root owner cannot list the contents
    // of a mode-0 folder.
    chmod(Path("locked").c_str(), 0700);
}

}  // namespace
