#pragma once

// Booleans and numbers.

#include "port/CFBase.h"

using CFBooleanRef = const struct __CFBoolean*;

// Process-wide objects that retain and release leave alone.
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeID CFBooleanGetTypeID();
Boolean CFBooleanGetValue(CFBooleanRef boolean);

using CFNumberRef = const struct __CFNumber*;

enum CFNumberType : CFIndex {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
};

CFTypeID CFNumberGetTypeID();

// A number keeps a signed 64-bit integer or a double: CFNumberGetType gives kCFNumberSInt64Type or
// kCFNumberFloat64Type whatever type it was made with.
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
CFNumberType CFNumberGetType(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);

// Stores the value converted to `type` (clamped to its range, fractions cut off); true only when
// the conversion lost nothing.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
