#pragma once

// File URLs: a POSIX path, made absolute against the working directory of the moment the URL was
// made when it is relative.

#include "port/CFBase.h"
#include "port/CFError.h"

using CFURLRef = const struct __CFURL*;

enum CFURLPathStyle : CFIndex {
    kCFURLPOSIXPathStyle = 0,
    kCFURLHFSPathStyle = 1,
    kCFURLWindowsPathStyle = 2,
};

// The modification time of the file as a CFDate, to the microsecond (stat's st_mtim).
extern const CFStringRef kCFURLAttributeModificationDateKey;

CFTypeID CFURLGetTypeID();

// Null for any style but POSIX, an empty path or a path holding a zero character. A directory URL
// ends with "/".
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory);
// The path's bytes as they stand (file names need not be UTF-8).
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex length, Boolean isDirectory);

// The zero-terminated path; false when it does not fit in maxBufferLength bytes.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufferLength);
// The path as given, without a trailing "/" (except for the root); null when it is not UTF-8.
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
// The last path component ("/" for the root); null when it is not UTF-8.
CFStringRef CFURLCopyLastPathComponent(CFURLRef url);

// True with the value for a key it knows, true with a null value for any other key; false, with an
// error in the POSIX domain when asked for, when the file cannot be examined.
Boolean CFURLCopyResourcePropertyForKey(CFURLRef url, CFStringRef key, void* propertyValue,
                                        CFErrorRef* error);
