#include "port/CoreGraphicsSession.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "CFRuntime.h"
#include "GraphicalSession.h"
#include "port/CFNumber.h"

namespace {

constexpr std::size_t kFirstBufferSize = 1024;
constexpr std::size_t kLargestBufferSize = 1 << 20;

std::optional<std::string> RealUserName() {
    for (std::size_t size = kFirstBufferSize; size <= kLargestBufferSize; size *= 2) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_name == nullptr) {
            return std::nullopt;
        }
        return std::string(found->pw_name);
    }
    return std::nullopt;
}

}  // namespace

CFDictionaryRef CGSessionCopyCurrentDictionary() {
    if (!nimbrel::port::DisplayIsNamed()) {
        return nullptr;
    }
    CFMutableDictionaryRef session = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (session == nullptr) {
        return nullptr;
    }
    if (std::optional<std::string> name = RealUserName()) {
        CFStringRef nameString = nimbrel::port::CreateCFStringFromUTF8(*name);
        if (nameString != nullptr) {
            CFDictionarySetValue(session, kCGSessionUserNameKey, nameString);
            CFRelease(nameString);
        }
    }
    CFDictionarySetValue(session, kCGSessionOnConsoleKey,
                         nimbrel::port::DisplayIsLocal() ? kCFBooleanTrue : kCFBooleanFalse);
    return session;
}
