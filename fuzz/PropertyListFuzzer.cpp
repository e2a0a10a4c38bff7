// Bytes as a property-list file: ReadPlistFromDisk and the Core Foundation objects it builds, the
// same bytes through CFPropertyListCreateWithData (both readers must agree), and the file as the
// agent's configuration cache, whose document for the browser extension must be valid JSON.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "browserconfig/ConfigCache.h"
#include "platform/CFValueAccess.h"
#include "platform/PlistStorage.h"
#include "platform/ScopedCFRef.h"
#include "port/CoreFoundation.h"

namespace {

using nimbrel::fuzz::Require;
using nimbrel::platform::ResultCode;
using nimbrel::platform::ScopedCFRef;

// Allocated once and never destroyed. LLVMFuzzerInitialize sets it, and every input is then
// written to this path.
std::string& CachePath() {
    static std::string& path = *new std::string;
    return path;
}

// Registered with atexit. It removes the whole scratch tree and ignores any error.
void RemoveScratchFolder() {
    const char* root = getenv("NIMBREL_LOCAL_DOMAIN_ROOT");
    if (root != nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
}

// Truncating makes sure no bytes left from a longer earlier input reach the readers of this one. A
// failed write aborts the run.
void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Require(file.good(), "the property list could not be written to the scratch folder");
}

// Declared ahead because Visit and VisitDictionary recurse into each other for nested containers.
void Visit(CFTypeRef object);

// Keyed-archive identifiers have a type of their own that no public function names.
std::string TypeDescription(CFTypeID type) {
    // The conversion's result code is ignored, so a failed conversion yields an empty string,
    // which the final check in Visit rejects.
    ScopedCFRef description(CFCopyTypeIDDescription(type));
    std::string text;
    nimbrel::platform::StringFromCFString(description.get(), text);
    return text;
}

void VisitString(CFStringRef string) {
    std::string text;
    Require(nimbrel::platform::StringFromCFString(string, text) == ResultCode::Success,
            "a string of a property list has no UTF-8 form");
    // Both UTF-8 conversions must succeed. The buffer is the largest size
    // CFStringGetMaximumSizeForEncoding reports plus one byte for the terminating NUL.
    const CFIndex length = CFStringGetLength(string);
    std::vector<char> buffer(
        static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)) +
        1);
    Require(CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()),
                               kCFStringEncodingUTF8),
            "CFStringGetCString failed with a buffer of the maximum size");
    // Reading the last character makes CFStringGetCharacterAtIndex reach the end of the string's
    // storage. An empty string is skipped because index -1 would be out of range.
    if (length > 0) {
        CFStringGetCharacterAtIndex(string, length - 1);
    }
}

void VisitDictionary(CFDictionaryRef dictionary) {
    // Keys and values are fetched in matching order. Each key is then looked up again, and the
    // lookup must return that very value object, which compares pointers rather than contents.
    const auto count = static_cast<std::size_t>(CFDictionaryGetCount(dictionary));
    std::vector<const void*> keys(count);
    std::vector<const void*> values(count);
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (std::size_t i = 0; i < count; ++i) {
        Visit(keys[i]);
        Visit(values[i]);
        Require(CFDictionaryGetValue(dictionary, keys[i]) == values[i],
                "a dictionary does not find its own key");
    }
}

// Walks every object of the property list depth-first. Strings, containers, numbers, data and
// dates are read, booleans need nothing, and any other type must describe itself as a
// keyed-archive identifier.
void Visit(CFTypeRef object) {
    Require(object != nullptr, "a property list holds a null object");
    const CFTypeID type = CFGetTypeID(object);
    if (type == CFStringGetTypeID()) {
        VisitString(static_cast<CFStringRef>(object));
    } else if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(object);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            Visit(CFArrayGetValueAtIndex(array, i));
        }
    } else if (type == CFDictionaryGetTypeID()) {
        VisitDictionary(static_cast<CFDictionaryRef>(object));
    } else if (type == CFNumberGetTypeID()) {
        // The results are discarded. The conversions to a 64-bit integer and to a double are made
        // only to exercise them on whatever number was read.
        std::int64_t integer = 0;
        double real = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(object), kCFNumberSInt64Type, &integer);
        CFNumberGetValue(static_cast<CFNumberRef>(object), kCFNumberDoubleType, &real);
    } else if (type == CFDataGetTypeID()) {
        auto bytes = static_cast<CFDataRef>(object);
        // Copying reads every byte the data object claims to hold, so a length that overstates its
        // storage shows up under the sanitizers.
        std::string copy(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                         static_cast<std::size_t>(CFDataGetLength(bytes)));
    } else if (type == CFDateGetTypeID()) {
        CFDateGetAbsoluteTime(static_cast<CFDateRef>(object));
    } else if (type != CFBooleanGetTypeID()) {
        Require(TypeDescription(type) == "CFKeyedArchiverUID",
                "a property list holds an object of another type");
    }
    // Every type reached here, including booleans, must have a non-empty description.
    Require(!TypeDescription(type).empty(), "a type has no description");
}

// The same bytes read from memory; it must give what the file reader gave.
void CompareWithDataReader(const std::uint8_t* data, std::size_t size, CFPropertyListRef fromFile) {
    ScopedCFRef bytes(CFDataCreate(kCFAllocatorDefault, data, static_cast<CFIndex>(size)));
    CFPropertyListFormat format{};
    CFErrorRef rawError = nullptr;
    ScopedCFRef<CFPropertyListRef> fromData(CFPropertyListCreateWithData(
        kCFAllocatorDefault, bytes.get(), kCFPropertyListImmutable, &format, &rawError));
    ScopedCFRef error(rawError);
    // Both readers must either accept these bytes or both reject them. A rejection by the data
    // reader must come with an error object.
    Require((fromData.get() != nullptr) == (fromFile != nullptr),
            "the file and the data reader disagree on whether this is a property list");
    Require(fromData || error, "a failed read gave no error");
    if (fromData) {
        Require(
            format == kCFPropertyListXMLFormat_v1_0 || format == kCFPropertyListBinaryFormat_v1_0,
            "a property list of an unknown format was read");
        // The two objects must be equal and hash alike, so a difference between the file path and
        // the memory path aborts.
        Require(CFEqual(fromData.get(), fromFile) && CFHash(fromData.get()) == CFHash(fromFile),
                "the file and the data reader built different objects");
    }
}

// Reads the configuration cache from the file just written, which may not be a valid property
// list, and requires ToJson to produce text that nlohmann::json accepts.
void CheckConfigurationDocument() {
    nimbrel::browserconfig::BrowserConfiguration configuration;
    nimbrel::browserconfig::ReadConfigCache(configuration);
    const std::string document = configuration.ToJson();
    Require(nlohmann::json::accept(document), "the configuration document is no valid JSON");
}

}  // namespace

// Creates a unique scratch folder and sets NIMBREL_LOCAL_DOMAIN_ROOT to it before
// GetConfigCacheFilePath is called and before any input is read. The folder is removed at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string scratch = (std::filesystem::temp_directory_path() / "nimbrel-fuzz-XXXXXX").string();
    Require(mkdtemp(scratch.data()) != nullptr, "no scratch folder");
    setenv("NIMBREL_LOCAL_DOMAIN_ROOT", scratch.c_str(), 1);
    atexit(RemoveScratchFolder);
    CachePath() = nimbrel::browserconfig::GetConfigCacheFilePath();
    // WriteFile does not create folders, so the cache file's parent must exist before the first
    // input.
    std::filesystem::create_directories(std::filesystem::path(CachePath()).parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteFile(CachePath(), data, size);
    CFPropertyListRef raw = nullptr;
    ResultCode code = nimbrel::platform::ReadPlistFromDisk(CachePath(), raw);
    ScopedCFRef<CFPropertyListRef> plist(raw);
    // A property list must come back exactly when the result is Success.
    Require((code == ResultCode::Success) == static_cast<bool>(plist),
            "ReadPlistFromDisk's result and its property list disagree");
    Require(code == ResultCode::Success || code == ResultCode::ReadingFailure,
            "an existing file gave a result other than Success or ReadingFailure");
    if (plist) {
        Visit(plist.get());
    }
    // This runs even without a property list, so the data reader must reject what the file reader
    // rejected.
    CompareWithDataReader(data, size, plist.get());
    // This runs for unreadable bytes too, so the configuration reader is tested on broken files as
    // well.
    CheckConfigurationDocument();
    return 0;
}
