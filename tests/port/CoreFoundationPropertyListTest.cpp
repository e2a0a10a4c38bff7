/*
 * Tests the port's property-list reader against fixtures written by the embedded Python script,
 * which runs once for the whole suite: XML and binary lists with every value type, nesting at and
 * past a limit of 512 arrays, keyed-archive identifiers, text in other encodings, and damaged or
 * hostile input. Most cases read a fixture the way the helper does, through a file stream on it.
 * They check the values, the format reported and the error object returned. The fuzz-style test
 * instead feeds altered bytes from memory. SetUpTestSuite creates the shared TempDir and runs the
 * script, SetUp fails every case when the script failed, and TearDownTestSuite deletes the
 * directory.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KeyedArchiverUID.h"
#include "port/CoreFoundation.h"
#include "support/HeldObject.h"
#include "support/PythonRunner.h"
#include "support/TempDir.h"

namespace {

using nimbrel::testing::ReadWholeFile;
using nimbrel::testing::RunPython;
using nimbrel::testing::TempDir;

using nimbrel::testing::Held;

// Fixtures come from Python's plistlib, a writer independent of ours, which is also the oracle of
// what a text in another encoding reads as. The hostile ones that plistlib cannot express (nesting
// past its recursion limit, a reference cycle) are assembled byte by byte.
constexpr const char* kFixtureWriter = R"PY(
import codecs, datetime, os, plistlib, sys
sys.setrecursionlimit(20000)
out = sys.argv[1]

def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

def nested(levels):
    value = "leaf"
    for _ in range(levels):
        value = [value]
    return value

def ref(index):
    return index.to_bytes(4, "big")

def ascii_text(text):
    return bytes([0x50 | len(text)]) + text.encode("ascii")

def chain(first, levels, last):
    # Objects first .. first + levels - 1 are arrays each holding the next; then `last`.
    return [bytes([0xA1]) + ref(first + i + 1) for i in range(levels)] + [last]

def bplist(objects):
    # Object 0 is the top; references are 4 bytes wide. An integer in place of an object's bytes
    # is the offset of an object that lies inside another one.
    offsets, position = [], 8
    for item in objects:
        if isinstance(item, int):
            offsets.append(item)
            continue
        offsets.append(position)
        position += len(item)
    objects = [item for item in objects if not isinstance(item, int)]
    table = b"".join(o.to_bytes(4, "big") for o in offsets)
    trailer = bytes(6) + bytes([4, 4]) + len(objects).to_bytes(8, "big") + bytes(8) + position.to_bytes(8, "big")
    return b"bplist00" + b"".join(objects) + table + trailer

def dictionary_with_deep_entry(deep_objects):
    # {"kept": "v", "deep": object 6, "fits": ["v"]}; the caller's objects start at index 6.
    root = bytes([0xD3]) + ref(1) + ref(2) + ref(3) + ref(4) + ref(6) + ref(5)
    return bplist([root, ascii_text("kept"), ascii_text("deep"), ascii_text("fits"),
                   ascii_text("v"), bytes([0xA1]) + ref(4)] + deep_objects)

XML, BIN = plistlib.FMT_XML, plistlib.FMT_BINARY
value = {
    "string": "plain", "unicode": "Gr\u00fc\u00dfe \U0001F600", "integer": 42, "negative": -7,
    "large": 2**62, "real": 2.5, "true": True, "false": False, "data": b"\x00\x01\xff",
    "date": datetime.datetime(2023, 11, 14, 22, 13, 20), "array": ["a", 1, [True]],
    "nested": {"key": "value"}, "empty": {},
}
binary, xml = plistlib.dumps(value, fmt=BIN), plistlib.dumps(value, fmt=XML)
write("dict.xml", xml)
write("dict.bin", binary)
write("array-root.xml", plistlib.dumps(["x", "y"], fmt=XML))
write("string-root.bin", plistlib.dumps("alone", fmt=BIN))
write("nested-512.xml", plistlib.dumps(nested(512), fmt=XML))
write("nested-512.bin", plistlib.dumps(nested(512), fmt=BIN))
write("nested-513.xml", plistlib.dumps(nested(513), fmt=XML))
write("nested-513.bin", plistlib.dumps(nested(513), fmt=BIN))
shared = []
for _ in range(40):
    shared = [shared, shared]  # plistlib writes each list once: 41 objects, 2**41 values expanded
write("shared.bin", plistlib.dumps(shared, fmt=BIN))
write("shared-entry.bin", plistlib.dumps({"kept": "v", "bomb": shared}, fmt=BIN))
write("uid.bin", plistlib.dumps({"u": plistlib.UID(3), "in array": [plistlib.UID(3)], "kept": "v"}, fmt=BIN))
write("empty", b"")
write("garbage", b"\x89PNG\r\n\x1a\n this is not a property list")
write("html.xml", b"<html><body>not a plist</body></html>")
write("truncated.bin", binary[: len(binary) // 2])
write("truncated.xml", xml[: len(xml) // 2])
write("deep.xml", b"<plist version=\"1.0\">" + b"<array>" * 300000 + b"</array>" * 300000 + b"</plist>")
write("deep.bin", bplist(chain(0, 300000, bytes([0xA0]))))
write("cycle.bin", bplist(chain(0, 1, bytes([0xA1]) + ref(0))))
write("key-nul.bin", plistlib.dumps({"URL_\0Filter": 1}, fmt=BIN))
write("key-nul-utf16.bin", plistlib.dumps({"Gr\u00fc\0e": 1}, fmt=BIN))

# Entries of a root dictionary: one that fills the nesting limit, one past it, and one far past
# any stack's reach.
at_limit = {"kept": "v", "deep": nested(512), "fits": nested(511)}
write("entry-at-limit.xml", plistlib.dumps(at_limit, fmt=XML))
write("entry-at-limit.bin", plistlib.dumps(at_limit, fmt=BIN))
write("deep-entry.xml", b"<plist version=\"1.0\"><dict><key>kept</key><string>v</string>"
      b"<key>deep</key>" + b"<array>" * 300000 + b"</array>" * 300000 +
      b"<key>fits</key><array><string>v</string></array></dict></plist>")
write("deep-entry-unterminated.xml", b"<plist version=\"1.0\"><dict><key>kept</key><string>v</string>"
      b"<key>deep</key>" + b"<array>" * 300000)
write("deep-entry.bin", dictionary_with_deep_entry(chain(6, 300000, bytes([0xA0]))))
write("cycle-entry.bin", dictionary_with_deep_entry(chain(6, 1, bytes([0xA1]) + ref(6))))
# Object 161 lies inside the root's references: an empty array whose marker is the last byte of
# the reference to key 160. Cutting the two deep entries moves the reference to object 161 into
# that byte, which turns the array into one that holds the deep chain.
deep = 162
root = bytes([0xD4]) + ref(1) + ref(2) + ref(3) + ref(160) + ref(deep) + ref(deep) + ref(4) + ref(161)
write("overlapping-cut.bin", bplist([root] + [ascii_text(t) for t in "abcv"] + [bytes([0x09])] * 155 +
                                    [ascii_text("d"), 8 + 16] + chain(deep, 300000, bytes([0xA0]))))

# Texts in other encodings. Each "<name>.expected" holds what plistlib reads from it, written as a
# binary list; for UTF-32, which plistlib does not read, what it reads from the same text in UTF-8.
latin = {"Gr\u00fc\u00dfe": ["caf\u00e9", "\u00ff\u00a0\u00bf"], "plain": "text"}
wide = {"Gr\u00fc\u00dfe": ["caf\u00e9", "\u20ac \U0001F600 \u65e5\u672c"], "plain": "text"}

def declared(value, encoding, quote='"'):
    text = plistlib.dumps(value, fmt=XML).decode("utf-8")
    return text.replace('encoding="UTF-8"', "encoding=" + quote + encoding + quote, 1)

def encoded(name, data, oracle_input=None):
    write(name, data)
    read = plistlib.loads(data if oracle_input is None else oracle_input)
    write(name + ".expected", plistlib.dumps(read, fmt=BIN))

encoded("utf8-bom.xml", codecs.BOM_UTF8 + plistlib.dumps(wide, fmt=XML))
encoded("utf16le-bom.xml", codecs.BOM_UTF16_LE + declared(wide, "UTF-16").encode("utf-16-le"))
encoded("utf16be-bom.xml", codecs.BOM_UTF16_BE + declared(wide, "UTF-16").encode("utf-16-be"))
encoded("utf32le-bom.xml", codecs.BOM_UTF32_LE + declared(wide, "UTF-32").encode("utf-32-le"),
        declared(wide, "UTF-8").encode("utf-8"))
encoded("utf32be-bom.xml", codecs.BOM_UTF32_BE + declared(wide, "UTF-32").encode("utf-32-be"),
        declared(wide, "UTF-8").encode("utf-8"))
encoded("latin1.xml", declared(latin, "ISO-8859-1").encode("latin-1"))
encoded("latin1-lower-case.xml", declared(latin, "iso-8859-1", "'").encode("latin-1"))
encoded("windows-1252.xml", declared({"euro": "\u20ac 5 \u2013 caf\u00e9"}, "windows-1252").encode("cp1252"))

# Texts that are not what they declare; plistlib refuses each of them as well.
def refused(name, data):
    try:
        plistlib.loads(data)
    except Exception:
        write(name, data)
        return
    raise SystemExit(name + ": plistlib reads it")

refused("unknown-encoding.xml", declared(latin, "x-no-such-encoding").encode("latin-1"))
refused("ascii-with-high-bytes.xml", declared(latin, "US-ASCII").encode("latin-1"))
refused("utf16-lone-surrogate.xml", codecs.BOM_UTF16_LE +
        declared({"k": "lone"}, "UTF-16").replace("lone", "\ud800").encode("utf-16-le", "surrogatepass"))
refused("utf16-odd-length.xml", codecs.BOM_UTF16_LE + declared(latin, "UTF-16").encode("utf-16-le") + b"<")
small_binary = plistlib.dumps("alone", fmt=BIN)
assert max(small_binary) < 0x80  # so that its UTF-8 form is the binary list itself
refused("utf16-binary-inside.xml", codecs.BOM_UTF16_LE + small_binary.decode("ascii").encode("utf-16-le"))
)PY";

// Suite fixture: holds the directory of fixture files shared by all cases, plus helpers that read
// one of them into an Outcome.
class PropertyListTest : public ::testing::Test {
  protected:
    // The script gets the directory as its only argument and writes every fixture there. The
    // result is only recorded here; SetUp turns it into a failure.
    static void SetUpTestSuite() {
        fixtures = new TempDir();
        fixturesWritten = RunPython(kFixtureWriter, {fixtures->Path()});
    }
    // A failure in SetUpTestSuite would only skip the cases, which counts as passing.
    void SetUp() override { ASSERT_TRUE(fixturesWritten) << "the fixture script failed"; }
    static void TearDownTestSuite() {
        delete fixtures;
        // Nulled after deletion so no pointer to the deleted directory is left behind.
        fixtures = nullptr;
    }

    // One read's result: the list and the error are each held, so each is released with the
    // Outcome whether or not it is set.
    struct Outcome {
        Held plist;
        Held error;
        // Starts as OpenStep, which no case expects, so a reader that never reports the format
        // fails the format checks.
        CFPropertyListFormat format = kCFPropertyListOpenStepFormat;
    };

    // Reads a fixture the way the helper does: through a file stream to its end.
    static Outcome ReadThroughStream(const std::string& name,
                                     CFOptionFlags options = kCFPropertyListMutableContainers) {
        // Uses a stream length of 0, which reads to the end of the stream;
        // StreamLengthBoundsTheBytesRead shows a non-zero length stops earlier. Opening uses
        // EXPECT, not ASSERT, because gtest allows ASSERT only in functions returning void.
        std::string path = fixtures->Join(name);
        Held url(CFURLCreateFromFileSystemRepresentation(
            kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
            static_cast<CFIndex>(path.size()), false));
        CFReadStreamRef stream =
            CFReadStreamCreateWithFile(kCFAllocatorDefault, static_cast<CFURLRef>(url.get()));
        Held heldStream(stream);
        EXPECT_TRUE(CFReadStreamOpen(stream));
        Outcome outcome;
        CFErrorRef error = nullptr;
        outcome.plist.reset(CFPropertyListCreateWithStream(kCFAllocatorDefault, stream, 0, options,
                                                           &outcome.format, &error));
        // Reset even when null, so each Outcome owns exactly what this read produced.
        outcome.error.reset(error);
        // The stream is closed here, and the Held releases it on return; the list does not depend
        // on the stream after reading.
        CFReadStreamClose(stream);
        return outcome;
    }

    // Reads from memory with immutable containers and no format pointer. It is used where only the
    // absence of a crash or leak matters.
    static Outcome ReadFromBytes(const std::string& bytes) {
        Held data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                               static_cast<CFIndex>(bytes.size())));
        Outcome outcome;
        CFErrorRef error = nullptr;
        outcome.plist.reset(
            CFPropertyListCreateWithData(kCFAllocatorDefault, static_cast<CFDataRef>(data.get()),
                                         kCFPropertyListImmutable, nullptr, &error));
        outcome.error.reset(error);
        return outcome;
    }

    // Static inline members are shared by every case; they are set only by the suite setup and
    // teardown.
    static inline TempDir* fixtures = nullptr;
    static inline bool fixturesWritten = false;
};

// The key string is held only for the lookup. The value returned is not owned by the caller and
// lives as long as the dictionary. A missing key gives null, which the deep-entry test relies on.
CFTypeRef Lookup(CFTypeRef dictionary, const char* key) {
    Held keyString(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary), keyString.get());
}

// Records a failure when the value is not a string or its UTF-8 form does not fit in 256 bytes.
// Every string checked here is short.
std::string Text(CFTypeRef string) {
    EXPECT_EQ(CFGetTypeID(string), CFStringGetTypeID());
    char buffer[256];
    EXPECT_TRUE(CFStringGetCString(static_cast<CFStringRef>(string), buffer, sizeof buffer,
                                   kCFStringEncodingUTF8));
    return buffer;
}

// Read as a signed 64-bit value, which holds every integer in the fixtures, including 2^62.
SInt64 Integer(CFTypeRef number) {
    SInt64 value = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt64Type, &value));
    return value;
}

// How many arrays the value is nested in, following first elements; the value becomes the
// innermost element.
int ArrayNesting(CFTypeRef& value) {
    // Example: nested(3) from the script, [[["leaf"]]], returns 3 and leaves value pointing at
    // "leaf". Each array on the way must have at least one element.
    int depth = 0;
    while (CFGetTypeID(value) == CFArrayGetTypeID()) {
        value = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), 0);
        ++depth;
    }
    return depth;
}

TEST_F(PropertyListTest, ReadsEveryValueTypeFromXMLAndBinaryAlike) {
    Outcome xml = ReadThroughStream("dict.xml");
    Outcome binary = ReadThroughStream("dict.bin");
    ASSERT_TRUE(xml.plist && binary.plist);
    EXPECT_EQ(xml.format, kCFPropertyListXMLFormat_v1_0);
    EXPECT_EQ(binary.format, kCFPropertyListBinaryFormat_v1_0);
    // CFEqual compares the two whole trees, so both formats must give identical values, not just
    // the ones spot-checked below.
    EXPECT_TRUE(CFEqual(xml.plist.get(), binary.plist.get()));

    for (const Outcome* outcome : {&xml, &binary}) {
        SCOPED_TRACE(outcome == &xml ? "xml" : "binary");
        CFTypeRef root = outcome->plist.get();
        ASSERT_EQ(CFGetTypeID(root), CFDictionaryGetTypeID());
        // 13 is the number of entries in the script's value dictionary.
        EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(root)), 13);
        EXPECT_EQ(Text(Lookup(root, "string")), "plain");
        EXPECT_EQ(Text(Lookup(root, "unicode")), "Gr\u00fc\u00dfe \U0001F600");
        EXPECT_EQ(Integer(Lookup(root, "integer")), 42);
        EXPECT_EQ(Integer(Lookup(root, "negative")), -7);
        EXPECT_EQ(Integer(Lookup(root, "large")), SInt64{1} << 62);
        double real = 0;
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(Lookup(root, "real")),
                                     kCFNumberFloat64Type, &real));
        EXPECT_EQ(real, 2.5);
        EXPECT_EQ(Lookup(root, "true"), kCFBooleanTrue);
        EXPECT_EQ(Lookup(root, "false"), kCFBooleanFalse);
        CFDataRef data = static_cast<CFDataRef>(Lookup(root, "data"));
        ASSERT_EQ(CFGetTypeID(data), CFDataGetTypeID());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                              static_cast<std::size_t>(CFDataGetLength(data))),
                  std::string("\x00\x01\xff", 3));
        CFDateRef date = static_cast<CFDateRef>(Lookup(root, "date"));
        ASSERT_EQ(CFGetTypeID(date), CFDateGetTypeID());
        // Compared exactly: a whole number of seconds is held exactly by the double in both the
        // stored time and the sum.
        EXPECT_EQ(CFDateGetAbsoluteTime(date) + kCFAbsoluteTimeIntervalSince1970, 1700000000.0);
        CFArrayRef array = static_cast<CFArrayRef>(Lookup(root, "array"));
        ASSERT_EQ(CFArrayGetCount(array), 3);
        EXPECT_EQ(Text(CFArrayGetValueAtIndex(array, 0)), "a");
        CFArrayRef inner = static_cast<CFArrayRef>(CFArrayGetValueAtIndex(array, 2));
        EXPECT_EQ(CFArrayGetValueAtIndex(inner, 0), kCFBooleanTrue);
        EXPECT_EQ(Text(Lookup(Lookup(root, "nested"), "key")), "value");
        EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(Lookup(root, "empty"))), 0);
    }
}

TEST_F(PropertyListTest, RootsOfAnyTypeAreAccepted) {
    Outcome array = ReadThroughStream("array-root.xml");
    ASSERT_EQ(CFGetTypeID(array.plist.get()), CFArrayGetTypeID());
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(array.plist.get())), 2);
    Outcome string = ReadThroughStream("string-root.bin");
    EXPECT_EQ(Text(string.plist.get()), "alone");
}

// Writes to the root dictionary and to a nested array under each option. The test expects
// immutable containers to stay unchanged, with no crash, while both mutable options let each
// container grow by one.
TEST_F(PropertyListTest, ContainersAreMutableOnlyWhenAskedFor) {
    for (CFOptionFlags options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                                  kCFPropertyListMutableContainersAndLeaves}) {
        SCOPED_TRACE(options);
        Outcome outcome = ReadThroughStream("dict.bin", options);
        CFMutableDictionaryRef root =
            static_cast<CFMutableDictionaryRef>(const_cast<void*>(outcome.plist.get()));
        CFMutableArrayRef array = static_cast<CFMutableArrayRef>(
            const_cast<void*>(CFDictionaryGetValue(root, CFSTR("array"))));
        CFDictionarySetValue(root, CFSTR("added"), kCFBooleanTrue);
        CFArrayAppendValue(array, kCFBooleanTrue);
        CFIndex grown = options == kCFPropertyListImmutable ? 0 : 1;
        EXPECT_EQ(CFDictionaryGetCount(root), 13 + grown);
        EXPECT_EQ(CFArrayGetCount(array), 3 + grown);
    }
}

// 512 arrays, counting the root, is the deepest accepted; the 513 fixtures are refused in
// AnythingElseIsAnErrorWithAnErrorObject.
TEST_F(PropertyListTest, NestingIsAcceptedUpToTheLimitInBothFormats) {
    for (const char* name : {"nested-512.xml", "nested-512.bin"}) {
        SCOPED_TRACE(name);
        Outcome outcome = ReadThroughStream(name);
        ASSERT_TRUE(outcome.plist);
        CFTypeRef value = outcome.plist.get();
        EXPECT_EQ(ArrayNesting(value), 512);
        EXPECT_EQ(Text(value), "leaf");
    }
}

// Keyed-archive identifiers read as objects of a type of their own, wherever they are; they equal
// each other by value.
TEST_F(PropertyListTest, KeyedArchiveIdentifiersReadAsObjectsOfTheirOwnType) {
    // The same identifier value appears at the root and inside an array. The two come out as
    // distinct objects that are equal and hash the same. An identifier with another value is not
    // equal.
    Outcome outcome = ReadThroughStream("uid.bin");
    ASSERT_TRUE(outcome.plist);
    CFTypeRef root = outcome.plist.get();
    EXPECT_EQ(Text(Lookup(root, "kept")), "v");
    CFTypeRef uid = Lookup(root, "u");
    CFTypeRef inArray =
        CFArrayGetValueAtIndex(static_cast<CFArrayRef>(Lookup(root, "in array")), 0);
    for (CFTypeRef object : {uid, inArray}) {
        ASSERT_EQ(CFGetTypeID(object), nimbrel::port::KeyedArchiverUIDGetTypeID());
        EXPECT_EQ(nimbrel::port::KeyedArchiverUIDGetValue(object), 3u);
        Held description(CFCopyTypeIDDescription(CFGetTypeID(object)));
        // The type's registered description must be this exact name.
        EXPECT_EQ(Text(description.get()), "CFKeyedArchiverUID");
    }
    EXPECT_NE(uid, inArray);
    EXPECT_TRUE(CFEqual(uid, inArray));
    EXPECT_EQ(CFHash(uid), CFHash(inArray));
    Held other(nimbrel::port::CreateKeyedArchiverUID(4));
    EXPECT_FALSE(CFEqual(uid, other.get()));
}

// An entry of the root dictionary that nests past the limit is left out, however deep it goes;
// the other entries read as usual.
TEST_F(PropertyListTest, RootEntriesNestingTooDeeplyAreLeftOut) {
    // The root dictionary counts as one level. In entry-at-limit, "fits" is 511 arrays plus the
    // root, which is 512 and kept, while "deep" is 512 plus the root, which is 513 and dropped. In
    // deep-entry, "deep" is 300000 arrays and "fits" is one array holding "v". Either way the
    // count drops from 3 to 2.
    struct Case {
        const char* name;
        int fitsNesting;
        const char* innermost;
    };
    for (const Case& c :
         {Case{"entry-at-limit.xml", 511, "leaf"}, Case{"entry-at-limit.bin", 511, "leaf"},
          Case{"deep-entry.xml", 1, "v"}, Case{"deep-entry.bin", 1, "v"}}) {
        SCOPED_TRACE(c.name);
        Outcome outcome = ReadThroughStream(c.name);
        ASSERT_TRUE(outcome.plist);
        CFTypeRef root = outcome.plist.get();
        EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(root)), 2);
        EXPECT_EQ(Text(Lookup(root, "kept")), "v");
        EXPECT_EQ(Lookup(root, "deep"), nullptr);
        CFTypeRef value = Lookup(root, "fits");
        EXPECT_EQ(ArrayNesting(value), c.fitsNesting);
        EXPECT_EQ(Text(value), c.innermost);
    }
}

// XML in another encoding reads as the same values as plistlib reads from it: the strings come
// out as the right characters, also those outside the Basic Multilingual Plane.
TEST_F(PropertyListTest, XMLInOtherEncodingsReadsAsPlistlibReadsIt) {
    // Each fixture is compared with its ".expected" list, which is binary and read through the
    // same reader. The comparison therefore checks the decoding against plistlib rather than
    // against a second decoding by this reader.
    for (const char* name :
         {"utf8-bom.xml", "utf16le-bom.xml", "utf16be-bom.xml", "utf32le-bom.xml",
          "utf32be-bom.xml", "latin1.xml", "latin1-lower-case.xml", "windows-1252.xml"}) {
        SCOPED_TRACE(name);
        Outcome outcome = ReadThroughStream(name);
        Outcome expected = ReadThroughStream(std::string(name) + ".expected");
        ASSERT_TRUE(outcome.plist);
        ASSERT_TRUE(expected.plist);
        EXPECT_EQ(outcome.format, kCFPropertyListXMLFormat_v1_0);
        EXPECT_TRUE(CFEqual(outcome.plist.get(), expected.plist.get()));
    }
    // Spot checks beyond CFEqual. The UTF-16 big-endian text holds a character outside the Basic
    // Multilingual Plane, and the Latin-1 text holds an accented character.
    Outcome wide = ReadThroughStream("utf16be-bom.xml");
    CFArrayRef texts = static_cast<CFArrayRef>(Lookup(wide.plist.get(), "Gr\u00fc\u00dfe"));
    ASSERT_EQ(CFGetTypeID(texts), CFArrayGetTypeID());
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(texts, 1)), "\u20ac \U0001F600 \u65e5\u672c");
    Outcome latin = ReadThroughStream("latin1.xml");
    texts = static_cast<CFArrayRef>(Lookup(latin.plist.get(), "Gr\u00fc\u00dfe"));
    ASSERT_EQ(CFGetTypeID(texts), CFArrayGetTypeID());
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(texts, 0)), "caf\u00e9");
}

// Each case would crash the process, exhaust its memory or lose data inside the parser if it
// reached it (a key holding a NUL is cut short in ASCII and aborts the process in UTF-16), or is
// text that is not what it declares to be.
TEST_F(PropertyListTest, AnythingElseIsAnErrorWithAnErrorObject) {
    // Files that cannot be read as any list, or that hold a key with a NUL inside. The first key
    // is ASCII and the second is UTF-16.
    const char* const damaged[] = {
        "empty",         "garbage",     "html.xml",         "truncated.bin",
        "truncated.xml", "key-nul.bin", "key-nul-utf16.bin"};
    // shared.bin is 41 objects that would expand to 2^41 values. The cycle fixtures point back at
    // an earlier array. overlapping-cut has an object whose bytes lie inside the root's reference
    // list. Unlike deep-entry.xml, the unterminated file never closes its deep entry, so the whole
    // list is refused instead of the entry being left out.
    const char* const tooDeepOrTooLarge[] = {"nested-513.xml",
                                             "nested-513.bin",
                                             "shared.bin",
                                             "shared-entry.bin",
                                             "deep.xml",
                                             "deep.bin",
                                             "cycle.bin",
                                             "cycle-entry.bin",
                                             "overlapping-cut.bin",
                                             "deep-entry-unterminated.xml"};
    // Each was also refused by plistlib when the script wrote it; the script exits with an error
    // if plistlib reads one.
    const char* const notTheirEncoding[] = {"unknown-encoding.xml", "ascii-with-high-bytes.xml",
                                            "utf16-lone-surrogate.xml", "utf16-odd-length.xml",
                                            "utf16-binary-inside.xml"};
    // Joined into one list so every name meets the same expectations: no list, a Cocoa-domain
    // corrupt-data error, and a non-empty description.
    std::vector<const char*> refused(std::begin(damaged), std::end(damaged));
    refused.insert(refused.end(), std::begin(tooDeepOrTooLarge), std::end(tooDeepOrTooLarge));
    refused.insert(refused.end(), std::begin(notTheirEncoding), std::end(notTheirEncoding));
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        Outcome outcome = ReadThroughStream(name);
        EXPECT_FALSE(outcome.plist);
        ASSERT_TRUE(outcome.error);
        CFErrorRef error = static_cast<CFErrorRef>(const_cast<void*>(outcome.error.get()));
        EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), kCFErrorDomainCocoa));
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError);
        Held description(CFErrorCopyDescription(error));
        EXPECT_FALSE(Text(description.get()).empty());
    }
}

// Every truncation and many single-byte corruptions of a valid list: never a crash or a leak
// (the sanitizer builds watch the memory).
TEST_F(PropertyListTest, DamagedBytesNeverCrash) {
    // The results are ignored: only a crash or a sanitizer report can fail this case. For a file
    // of n bytes it runs n prefixes of lengths 0 to n-1, plus 5 replacements at each of the n
    // positions, which is 6n reads in all.
    for (const char* name : {"dict.bin", "dict.xml"}) {
        SCOPED_TRACE(name);
        std::string original = ReadWholeFile(fixtures->Join(name));
        ASSERT_FALSE(original.empty());
        for (std::size_t length = 0; length < original.size(); ++length) {
            ReadFromBytes(original.substr(0, length));
        }
        for (std::size_t position = 0; position < original.size(); ++position) {
            for (char replacement : {'\x00', '\x0f', '\x7f', '\xff', '<'}) {
                std::string damaged = original;
                damaged[position] = replacement;
                ReadFromBytes(damaged);
            }
        }
    }
}

TEST_F(PropertyListTest, StreamLengthBoundsTheBytesRead) {
    std::string path = fixtures->Join("dict.xml");
    Held url(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                     reinterpret_cast<const UInt8*>(path.data()),
                                                     static_cast<CFIndex>(path.size()), false));
    // A length of 0 reads to the end and gives a list. The test expects the read to stop after 100
    // bytes, short of a complete list, so it gives none.
    for (CFIndex length : {CFIndex{0}, CFIndex{100}}) {
        SCOPED_TRACE(length);
        Held stream(
            CFReadStreamCreateWithFile(kCFAllocatorDefault, static_cast<CFURLRef>(url.get())));
        // Held stores a const pointer; the stream calls need a mutable reference.
        CFReadStreamRef readStream = static_cast<CFReadStreamRef>(const_cast<void*>(stream.get()));
        ASSERT_TRUE(CFReadStreamOpen(readStream));
        Held plist(CFPropertyListCreateWithStream(kCFAllocatorDefault, readStream, length,
                                                  kCFPropertyListImmutable, nullptr, nullptr));
        EXPECT_EQ(plist != nullptr, length == 0);
    }
}

// The stream is created but never opened. That must fail with the stream error code, not the
// corrupt-data code the damaged fixtures give.
TEST_F(PropertyListTest, AStreamThatIsNotOpenIsAStreamError) {
    std::string path = fixtures->Join("dict.xml");
    Held url(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                     reinterpret_cast<const UInt8*>(path.data()),
                                                     static_cast<CFIndex>(path.size()), false));
    Held stream(CFReadStreamCreateWithFile(kCFAllocatorDefault, static_cast<CFURLRef>(url.get())));
    CFErrorRef error = nullptr;
    Held plist(CFPropertyListCreateWithStream(
        kCFAllocatorDefault, static_cast<CFReadStreamRef>(const_cast<void*>(stream.get())), 0,
        kCFPropertyListImmutable, nullptr, &error));
    Held heldError(error);
    EXPECT_FALSE(plist);
    EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadStreamError);
}

}  // namespace
