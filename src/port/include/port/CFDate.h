#pragma once

// Points in time as seconds since 1 January 2001 00:00 UTC.

#include "port/CFBase.h"

using CFTimeInterval = double;
using CFAbsoluteTime = CFTimeInterval;
using CFDateRef = const struct __CFDate*;

// Seconds from 1 January 1970 to 1 January 2001.
inline constexpr CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent();

CFTypeID CFDateGetTypeID();
CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime time);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);
