/*
 * Declares the type id, creation, length and byte access for immutable byte buffers.
 */
#pragma once

// Immutable byte buffers.

#include "port/CFBase.h"

using CFDataRef = const struct __CFData*;

CFTypeID CFDataGetTypeID();
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);
