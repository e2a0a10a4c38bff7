/*
 * Implements file-path CFURLs on Linux. Each URL object holds the path as given, plus the working
 * directory read at creation when that path is relative. Both constructors go through NewURL,
 * which refuses empty or NUL-containing paths and appends a slash for directories. The getters
 * either resolve against the stored base or use the bare path, trimming trailing slashes where a
 * path string is returned. The modification date is the only resource property looked up; it is
 * read with stat on the resolved path, and any other key succeeds with a null value.
 */
#include "port/CFURL.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "CFRuntime.h"
#include "port/CFDate.h"
#include "port/CFString.h"

using nimbrel::port::kURLTypeID;

// Matched by CFEqual in CFURLCopyResourcePropertyForKey.
const CFStringRef kCFURLAttributeModificationDateKey = CFSTR("NSURLAttributeModificationDateKey");

struct __CFURL final : __CFObject {
    __CFURL(std::string filePath, std::string baseDirectory)
        : __CFObject(kURLTypeID), path(std::move(filePath)), base(std::move(baseDirectory)) {}

    // For example, base "/home/u" and path "docs/" give "/home/u/docs/"; an absolute path has an
    // empty base and comes back unchanged.
    std::string Resolved() const { return base.empty() ? path : base + "/" + path; }

    // The static_cast needs `other` to be a URL object. Two URLs are equal only when both the path
    // and the captured base match.
    bool Equals(const __CFObject& other) const override {
        const __CFURL& url = static_cast<const __CFURL&>(other);
        return path == url.path && base == url.base;
    }
    // Only the path is hashed, so URLs that are equal always hash alike. Relative URLs made from
    // different working directories hash alike but compare unequal.
    CFHashCode Hash() const override { return std::hash<std::string>{}(path); }
    void Destroy() const override { delete this; }

    const std::string path;
    const std::string base;  // empty for an absolute path
};

namespace {

const __CFURL* AsURL(CFURLRef url) {
    return nimbrel::port::Checked<const __CFURL>(url, kURLTypeID);
}

// Embedded NULs are refused because the path later reaches stat through c_str and is copied into
// NUL-terminated buffers, which would cut it short. The working directory is captured here, so a
// later chdir does not move a relative URL.
CFURLRef NewURL(std::string path, bool isDirectory) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return nullptr;
    }
    // For example, "tmp" with isDirectory becomes "tmp/".
    if (isDirectory && path.back() != '/') {
        path.push_back('/');
    }
    std::string base;
    // A relative path is resolved against the current directory. If that directory cannot be read,
    // no URL is made.
    if (path.front() != '/') {
        std::error_code error;
        std::filesystem::path current = std::filesystem::current_path(error);
        if (error) {
            return nullptr;
        }
        base = current.string();
    }
    return new __CFURL(std::move(path), std::move(base));
}

// For example, "/a//" becomes "/a" and "///" becomes "/". The size check keeps the root from
// becoming empty.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

CFErrorRef CreatePOSIXError(int errorNumber) {
    return CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainPOSIX, errorNumber, nullptr);
}

// Dropped to the microsecond: the helper compares times at that precision.
CFDateRef CreateModificationDate(const struct stat& status) {
    // Converts Unix-epoch seconds to CF absolute time. The nanoseconds are cut to whole
    // microseconds by integer division: 123456789 ns becomes 123456, which adds 0.123456 s.
    double seconds = static_cast<double>(status.st_mtim.tv_sec) - kCFAbsoluteTimeIntervalSince1970;
    double microseconds = static_cast<double>(status.st_mtim.tv_nsec / 1000);
    return CFDateCreate(kCFAllocatorDefault, seconds + microseconds / 1e6);
}

}  // namespace

CFTypeID CFURLGetTypeID() {
    return kURLTypeID;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory) {
    if (pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    // A string that cannot be converted to UTF-8 gives no URL.
    std::optional<std::string> path = nimbrel::port::UTF8FromCFString(filePath);
    return path ? NewURL(std::move(*path), isDirectory) : nullptr;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex length, Boolean isDirectory) {
    // The length is taken as given, with no search for a terminator, so a NUL inside those bytes
    // makes NewURL refuse the path.
    if (buffer == nullptr || length <= 0) {
        return nullptr;
    }
    return NewURL(
        std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length)),
        isDirectory);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufferLength) {
    const __CFURL* object = AsURL(url);
    if (object == nullptr || buffer == nullptr) {
        return false;
    }
    std::string path = resolveAgainstBase ? object->Resolved() : object->path;
    // The buffer needs room for the terminator: a 5-byte path needs maxBufferLength of at least 6.
    if (maxBufferLength <= 0 || path.size() >= static_cast<std::size_t>(maxBufferLength)) {
        return false;
    }
    path.copy(reinterpret_cast<char*>(buffer), path.size());
    buffer[path.size()] = '\0';
    return true;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle) {
    const __CFURL* object = AsURL(url);
    if (object == nullptr || pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    // The path is not resolved, so a relative URL gives a relative path, without its trailing
    // slash.
    return nimbrel::port::CreateCFStringFromUTF8(WithoutTrailingSlashes(object->path));
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    const __CFURL* object = AsURL(url);
    if (object == nullptr) {
        return nullptr;
    }
    // For example, "/a/b/" becomes "/a/b" and then "b". "/" stays "/", and a name without a slash
    // is kept whole.
    std::string path = WithoutTrailingSlashes(object->path);
    std::size_t slash = path.rfind('/');
    if (path != "/" && slash != std::string::npos) {
        path.erase(0, slash + 1);
    }
    return nimbrel::port::CreateCFStringFromUTF8(path);
}

Boolean CFURLCopyResourcePropertyForKey(CFURLRef url, CFStringRef key, void* propertyValue,
                                        CFErrorRef* error) {
    const __CFURL* object = AsURL(url);
    if (object == nullptr || propertyValue == nullptr) {
        return false;
    }
    CFTypeRef* value = static_cast<CFTypeRef*>(propertyValue);
    *value = nullptr;
    if (!CFEqual(key, kCFURLAttributeModificationDateKey)) {
        return true;
    }
    std::string path = object->Resolved();
    struct stat status {};
    // errno is copied at once, before any other call can overwrite it. A failed stat leaves the
    // value null.
    if (stat(path.c_str(), &status) != 0) {
        int errorNumber = errno;
        if (error != nullptr) {
            *error = CreatePOSIXError(errorNumber);
        }
        return false;
    }
    *value = CreateModificationDate(status);
    return true;
}
