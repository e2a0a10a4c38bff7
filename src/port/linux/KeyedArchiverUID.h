#pragma once

// The object reference of a keyed archive (binary property-list type 0x8). The platform's reader
// gives it an object of a private type, "CFKeyedArchiverUID", that is no property-list value of
// its own: code that expects a string or a container finds a value of a foreign type there, and
// the rest of the list reads as usual.

#include <cstdint>

#include "port/CFBase.h"

namespace nimbrel::port {

CFTypeID KeyedArchiverUIDGetTypeID();

CFTypeRef CreateKeyedArchiverUID(std::uint64_t value);

// Zero for a reference of another type.
std::uint64_t KeyedArchiverUIDGetValue(CFTypeRef uid);

}  // namespace nimbrel::port
