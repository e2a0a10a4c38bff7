#pragma once

// The base of the Core Foundation subset: scalar types, the untyped reference and the operations
// that every object answers (type id, retain and release, equality, type description).
//
// Ownership follows the platform: a function whose name contains Create or Copy hands the caller a
// reference that the caller releases; a Get function hands out a reference that it keeps.

#include <cstdint>

using Boolean = unsigned char;
using UInt8 = std::uint8_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using SInt64 = std::int64_t;
using Float32 = float;
using Float64 = double;
using UniChar = std::uint16_t;

using CFTypeRef = const void*;
using CFTypeID = unsigned long;
using CFIndex = long;
using CFOptionFlags = unsigned long;
using CFHashCode = unsigned long;

inline constexpr CFIndex kCFNotFound = -1;

struct CFRange {
    CFIndex location;
    CFIndex length;
};

inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    return CFRange{location, length};
}

// Every object lives on the ordinary heap; the allocator argument is accepted and ignored.
using CFAllocatorRef = const struct __CFAllocator*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

using CFStringRef = const struct __CFString*;
using CFPropertyListRef = CFTypeRef;

// 0 for a null reference.
CFTypeID CFGetTypeID(CFTypeRef object);

// Unlike the platform, a null reference is accepted and ignored by CFRetain and CFRelease.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

// Equal by content for strings, numbers, data, dates, URLs, arrays and dictionaries; by identity
// otherwise. Two null references are equal.
Boolean CFEqual(CFTypeRef first, CFTypeRef second);
CFHashCode CFHash(CFTypeRef object);

// The type's name ("CFString", "CFDictionary", ...); null for an id that names no type.
CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);
