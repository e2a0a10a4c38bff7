#pragma once

// Immutable Unicode strings. A string holds UTF-16 code units, as on the platform: lengths, ranges
// and "characters" count units, so a letter outside the Basic Multilingual Plane counts two.

#include "port/CFBase.h"

using CFStringEncoding = UInt32;

inline constexpr CFStringEncoding kCFStringEncodingISOLatin1 = 0x0201;
inline constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

CFTypeID CFStringGetTypeID();

// Null when the bytes are not valid in the encoding (for UTF-8: malformed, overlong or surrogate
// sequences) or the encoding is not one of the three above. With isExternalRepresentation a leading
// UTF-8 byte order mark is dropped.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex byteCount,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* characters,
                                         CFIndex count);

CFIndex CFStringGetLength(CFStringRef string);
UniChar CFStringGetCharacterAtIndex(CFStringRef string, CFIndex index);

// The string's own zero-terminated 8-bit text, or null. As on the platform, callers must be ready
// for null: it is offered only for strings made entirely of ASCII characters.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);

// Converts the characters of `range` until one cannot be converted (unless lossByte stands in for
// it) or, with a buffer, until the next one does not fit in maxBufferLength bytes. Gives the number
// of characters converted and, in usedBufferLength, the bytes they take; a null buffer only
// measures. A surrogate pair is converted whole or not at all.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufferLength, CFIndex* usedBufferLength);

// The whole string, zero-terminated; false when it does not fit or cannot be converted.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// A string made once per distinct text and never released (retain and release leave it alone).
CFStringRef CFSTRConstant(const char* text);
#define CFSTR(text) CFSTRConstant("" text "")
