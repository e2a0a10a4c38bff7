#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "port/CoreFoundation.h"
#include "support/HeldObject.h"
#include "support/TempDir.h"

namespace {

using nimbrel::testing::TempDir;
using nimbrel::testing::WriteWholeFile;

using nimbrel::testing::Held;

// Goes from path bytes to a UTF-8 string, then from that string to a POSIX-style file URL. The
// string is held, so it is released on return while the URL keeps its own reference. The test
// below expects a null Held for an empty path and for a path holding a NUL.
Held URLFromPath(const std::string& path, bool isDirectory = false) {
    Held string(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
                                static_cast<CFIndex>(path.size()), kCFStringEncodingUTF8, false));
    return Held(CFURLCreateWithFileSystemPath(kCFAllocatorDefault,
                                              static_cast<CFStringRef>(string.get()),
                                              kCFURLPOSIXPathStyle, isDirectory));
}

// Only unwraps the pointer: the Held keeps ownership, so the result is valid only while that Held
// lives.
CFURLRef AsURL(const Held& held) {
    return static_cast<CFURLRef>(held.get());
}

std::string Representation(CFURLRef url) {
    char buffer[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer),
                                          sizeof buffer)) {
        return "<none>";
    }
    return buffer;
}

std::string Text(const Held& string) {
    char buffer[4096];
    if (!string || !CFStringGetCString(static_cast<CFStringRef>(string.get()), buffer,
                                       sizeof buffer, kCFStringEncodingUTF8)) {
        return "<none>";
    }
    return buffer;
}

TEST(CoreFoundationFileTest, FileURLsKeepTheirPath) {
    std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string path;
        bool isDirectory;
        std::string representation;
        std::string lastComponent;
    };
    // Directory URLs gain a trailing slash in their byte form but not in their last component. The
    // root's last component is "/" itself.
    const Case cases[] = {
        {"/tmp/a b/\u00fc.plist", false, "/tmp/a b/\u00fc.plist", "\u00fc.plist"},
        {"/tmp/dir", true, "/tmp/dir/", "dir"},
        {"/", true, "/", "/"},
        {"relative/name", false, cwd + "/relative/name", "name"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        Held url = URLFromPath(test.path, test.isDirectory);
        ASSERT_TRUE(url);
        EXPECT_EQ(Representation(AsURL(url)), test.representation);
        EXPECT_EQ(Text(Held(CFURLCopyLastPathComponent(AsURL(url)))), test.lastComponent);
    }
    // The length of 8 keeps the embedded NUL; building the string from a plain C literal would
    // stop at it and test "/tmp/a" instead.
    for (const std::string& refused : {std::string(), std::string("/tmp/a\0b", 8)}) {
        EXPECT_FALSE(URLFromPath(refused));
    }
    Held url = URLFromPath("/tmp/name");
    // "/tmp/name" is 9 bytes, so a 9-byte buffer has no room for the terminating NUL; the call
    // must report failure rather than write an unterminated result.
    UInt8 small[9];
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(AsURL(url), true, small, sizeof small));
}

// File names need not be UTF-8; a last component that is not has no string.
TEST(CoreFoundationFileTest, LastPathComponentOfPathBytes) {
    // A bad byte spoils only the component it sits in: "name" after "bad\xFFfolder" still reads.
    // The literal is split after \xFF because a hex escape would otherwise swallow the following
    // "f" as another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/evilwm", "evilwm"},
        {"/opt/My App/bin/Gr\u00fc\u00dfe", "Gr\u00fc\u00dfe"},
        {"/usr/lib/folder/", "folder"},
        {"testwindow", "testwindow"},
        {"/tmp/bad\xFFname", "<none>"},
        {"/tmp/bad\xFF"
         "folder/name",
         "name"},
    };
    for (const auto& [path, lastComponent] : cases) {
        SCOPED_TRACE(path);
        // Built from raw bytes rather than through URLFromPath, which needs a valid UTF-8 string
        // first and so could not express these paths.
        Held url(CFURLCreateFromFileSystemRepresentation(
            kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
            static_cast<CFIndex>(path.size()), false));
        ASSERT_TRUE(url);
        EXPECT_EQ(Text(Held(CFURLCopyLastPathComponent(AsURL(url)))), lastComponent);
    }
}

TEST(CoreFoundationFileTest, ModificationDateIsTheFileTimeToTheMicrosecond) {
    TempDir directory;
    std::string path = directory.Join("config.plist");
    WriteWholeFile(path, "x");
    // Microsecond values that a double of seconds since 2001 does not hold exactly.
    for (long microseconds : {0L, 1L, 123456L, 779792L, 999999L}) {
        SCOPED_TRACE(microseconds);
        // utimes takes the access time first and the modification time second; both get the same
        // value.
        const timeval times[2] = {{1700000000, microseconds}, {1700000000, microseconds}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
        Held url = URLFromPath(path);
        CFTypeRef value = nullptr;
        CFErrorRef error = nullptr;
        ASSERT_TRUE(CFURLCopyResourcePropertyForKey(AsURL(url), kCFURLAttributeModificationDateKey,
                                                    &value, &error));
        Held date(value);
        ASSERT_EQ(CFGetTypeID(value), CFDateGetTypeID());
        // CFAbsoluteTime counts seconds from the 2001 reference, so adding the constant gives Unix
        // seconds. llround absorbs the rounding error of the double: with 1 microsecond the
        // expected count is 1700000000000001, and any error below half a microsecond still rounds
        // to it.
        double since1970 =
            CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)) + kCFAbsoluteTimeIntervalSince1970;
        EXPECT_EQ(std::llround(since1970 * 1e6), 1700000000LL * 1000000 + microseconds);
    }
}

TEST(CoreFoundationFileTest, ResourcePropertiesOfAMissingFileGiveAPOSIXError) {
    TempDir directory;
    Held url = URLFromPath(directory.Join("missing"));
    // Starts non-null so that the later check proves the failing call cleared the output.
    CFTypeRef value = kCFBooleanTrue;
    CFErrorRef error = nullptr;
    EXPECT_FALSE(CFURLCopyResourcePropertyForKey(AsURL(url), kCFURLAttributeModificationDateKey,
                                                 &value, &error));
    // Held before the assertions below, so the error is released even when one of them returns
    // early.
    Held heldError(error);
    EXPECT_EQ(value, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), kCFErrorDomainPOSIX));
    EXPECT_EQ(CFErrorGetCode(error), ENOENT);

    // An unknown key is not an error: the call succeeds, gives a null value, and accepts a null
    // error pointer.
    Held unknownKey = URLFromPath(directory.Path());
    EXPECT_TRUE(
        CFURLCopyResourcePropertyForKey(AsURL(unknownKey), CFSTR("NSURLNameKey"), &value, nullptr));
    EXPECT_EQ(value, nullptr);
}

TEST(CoreFoundationFileTest, MainBundleExecutableIsThisProgram) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    ASSERT_NE(bundle, nullptr);
    // Repeated calls must give the same bundle object, not a new one each time.
    EXPECT_EQ(bundle, CFBundleGetMainBundle());
    Held url(CFBundleCopyExecutableURL(bundle));
    // /proc/self/exe links to the running test binary, so the bundle's executable URL must give
    // exactly that path.
    EXPECT_EQ(Representation(AsURL(url)), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(CoreFoundationFileTest, StreamsReadFilesAndNeverBlockOnAFifo) {
    TempDir directory;
    std::string file = directory.Join("file");
    WriteWholeFile(file, "contents");
    std::string fifo = directory.Join("fifo");
    // The FIFO never gets a writer. Opening it for reading with a blocking open would wait for
    // one; the case below expects the stream to open and read zero bytes at once.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool opens;
        std::string contents;
    };
    const Case cases[] = {
        {file, true, "contents"},
        {fifo, true, ""},
        {directory.Join("missing"), false, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        Held url = URLFromPath(test.path);
        Held held(CFReadStreamCreateWithFile(kCFAllocatorDefault, AsURL(url)));
        // Held stores a const pointer; the stream functions need a mutable reference, hence the
        // const_cast.
        CFReadStreamRef stream = static_cast<CFReadStreamRef>(const_cast<void*>(held.get()));
        ASSERT_NE(stream, nullptr);
        // For the missing file, opening fails and the stream then reports the error status.
        EXPECT_EQ(CFReadStreamOpen(stream), test.opens);
        if (!test.opens) {
            EXPECT_EQ(CFReadStreamGetStatus(stream), kCFStreamStatusError);
            continue;
        }
        // Opening a stream that is already open must fail.
        EXPECT_FALSE(CFReadStreamOpen(stream));
        UInt8 buffer[64];
        CFIndex count = CFReadStreamRead(stream, buffer, sizeof buffer);
        ASSERT_GE(count, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count)),
                  test.contents);
        CFReadStreamClose(stream);
        // Reading after close must report failure with -1, not zero bytes.
        EXPECT_EQ(CFReadStreamRead(stream, buffer, sizeof buffer), -1);
    }
}

}  // namespace
