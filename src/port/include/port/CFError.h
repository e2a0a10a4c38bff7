#pragma once

// Error objects: a domain, a code and an optional dictionary of details.

#include "port/CFBase.h"
#include "port/CFDictionary.h"

using CFErrorRef = struct __CFError*;
using CFErrorDomain = CFStringRef;

extern const CFErrorDomain kCFErrorDomainPOSIX;
extern const CFErrorDomain kCFErrorDomainCocoa;
// The key of the user-info text that CFErrorCopyDescription gives.
extern const CFStringRef kCFErrorLocalizedDescriptionKey;

CFTypeID CFErrorGetTypeID();
// A null domain gives null. The user info, when given, is retained.
CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo);
CFErrorDomain CFErrorGetDomain(CFErrorRef error);
CFIndex CFErrorGetCode(CFErrorRef error);
// The user info's description text, else a text made of the domain and code (for the POSIX domain
// with the system's description of the error number).
CFStringRef CFErrorCopyDescription(CFErrorRef error);
