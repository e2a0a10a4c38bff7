#include "platform/FileTimes.h"

#include <cmath>

#include "platform/CFValueAccess.h"
#include "platform/ScopedCFRef.h"
#include "port/CFDate.h"

namespace nimbrel::platform {

ResultCode FileURLFromPath(const std::string& path, CFURLRef& place) {
    CFStringRef rawPath = nullptr;
    ResultCode converted = CFStringFromString(path, rawPath);
    if (converted != ResultCode::Success) {
        return converted;
    }
    ScopedCFRef pathString(rawPath);
    CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, pathString.get(),
                                                 kCFURLPOSIXPathStyle, false);
    if (url == nullptr) {
        return ResultCode::Failure;
    }
    place = url;
    return ResultCode::Success;
}

ResultCode GetFileModificationTime(const std::string& path, FileTime& time) {
    CFURLRef rawURL = nullptr;
    ResultCode converted = FileURLFromPath(path, rawURL);
    if (converted != ResultCode::Success) {
        return converted;
    }
    ScopedCFRef url(rawURL);
    CFTypeRef rawDate = nullptr;
    CFErrorRef rawError = nullptr;
    bool found = CFURLCopyResourcePropertyForKey(url.get(), kCFURLAttributeModificationDateKey,
                                                 &rawDate, &rawError);
    ScopedCFRef date(rawDate);
    ScopedCFRef<CFErrorRef> error(rawError);
    if (!found || !ObjectIsOfType(date.get(), CFDateGetTypeID())) {
        return ResultCode::Failure;
    }
    // Rounded, not cut: the double of seconds since 2001 holds most microsecond values only
    // approximately, and cutting turns one in nine of them into the microsecond before. Signed,
    // so that a time before 1970 stays a time before 1970.
    double since1970 = CFDateGetAbsoluteTime(static_cast<CFDateRef>(date.get())) +
                       kCFAbsoluteTimeIntervalSince1970;
    time = FileTime(std::chrono::microseconds(std::llround(since1970 * 1e6)));
    return ResultCode::Success;
}

}  // namespace nimbrel::platform
