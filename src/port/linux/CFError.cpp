/*
 * Implements error objects that hold a retained domain string, a code and a retained user-info
 * dictionary. Their description comes either from that dictionary or from the domain and code.
 */
#include "port/CFError.h"

#include <string>

#include "CFRuntime.h"
#include "port/CFString.h"
#include "port/ErrorText.h"

using nimbrel::port::kErrorTypeID;

const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");
const CFStringRef kCFErrorLocalizedDescriptionKey = CFSTR("NSLocalizedDescription");

struct __CFError final : __CFObject {
    // The domain and user info are retained here and released in the destructor.
    __CFError(CFErrorDomain errorDomain, CFIndex errorCode, CFDictionaryRef details)
        : __CFObject(kErrorTypeID),
          domain(static_cast<CFErrorDomain>(CFRetain(errorDomain))),
          code(errorCode),
          userInfo(static_cast<CFDictionaryRef>(CFRetain(details))) {}
    ~__CFError() {
        CFRelease(domain);
        CFRelease(userInfo);
    }
    void Destroy() const override { delete this; }

    const CFErrorDomain domain;
    const CFIndex code;
    const CFDictionaryRef userInfo;
};

namespace {

__CFError* AsError(CFErrorRef error) {
    return nimbrel::port::Checked<__CFError>(error, kErrorTypeID);
}

std::string SystemDescription(CFIndex code) {
    char buffer[256] = {};
    // When posix_strerror_r reports failure, the text falls back to the code alone, as "Unknown
    // error N".
    if (posix_strerror_r(static_cast<int>(code), buffer, sizeof buffer) != 0) {
        return "Unknown error " + std::to_string(code);
    }
    return buffer;
}

}  // namespace

CFTypeID CFErrorGetTypeID() {
    return kErrorTypeID;
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo) {
    // Only a string domain is accepted; anything else gives null and no error object.
    if (nimbrel::port::Checked<const __CFObject>(domain, nimbrel::port::kStringTypeID) == nullptr) {
        return nullptr;
    }
    return new __CFError(domain, code, userInfo);
}

CFErrorDomain CFErrorGetDomain(CFErrorRef error) {
    const __CFError* object = AsError(error);
    return object == nullptr ? nullptr : object->domain;
}

CFIndex CFErrorGetCode(CFErrorRef error) {
    const __CFError* object = AsError(error);
    return object == nullptr ? 0 : object->code;
}

CFStringRef CFErrorCopyDescription(CFErrorRef error) {
    const __CFError* object = AsError(error);
    if (object == nullptr) {
        return nullptr;
    }
    CFTypeRef text = CFDictionaryGetValue(object->userInfo, kCFErrorLocalizedDescriptionKey);
    // A string stored under kCFErrorLocalizedDescriptionKey is returned as is, retained for the
    // caller.
    if (CFGetTypeID(text) == nimbrel::port::kStringTypeID) {
        return static_cast<CFStringRef>(CFRetain(text));
    }
    std::string domain = nimbrel::port::UTF8FromCFString(object->domain).value_or("");
    // Otherwise the text is built from the domain and code. For example, domain NSPOSIXErrorDomain
    // and code 2 give "The operation could not be completed. (NSPOSIXErrorDomain error 2 - ", then
    // the system text for 2, then ".)".
    std::string description = "The operation could not be completed. (" + domain + " error " +
                              std::to_string(object->code);
    if (CFEqual(object->domain, kCFErrorDomainPOSIX)) {
        description += " - " + SystemDescription(object->code);
    }
    return nimbrel::port::CreateCFStringFromUTF8(description + ".)");
}
