#pragma once

// Checks run on property-list bytes before the parser sees them. The parser recurses once per
// nesting level (a deep enough list overflows the stack) and copies a value once per reference to
// it (a binary list of a few hundred bytes whose containers share their elements expands to
// billions of values), so such lists must be refused before parsing.
//
// Deep nesting inside one entry of a root dictionary costs only that entry: the entry is cut out
// of the bytes, so that the parser never sees it and the rest of the list reads as usual (a reader
// of that key finds it missing, the way it would find a key the file lacks). Configuration files
// keep settings of many programs side by side; one of them must not cost the others theirs.

#include <cstdint>

#include "PropertyListBytes.h"

namespace nimbrel::port {

// Containers inside containers, counting the outermost.
inline constexpr int kMaximumPropertyListNesting = 512;
// Values of a binary list once every reference is counted separately.
inline constexpr std::uint64_t kMaximumPropertyListValues = std::uint64_t{1} << 20;

// Whether an XML list (in UTF-8) nests its elements no deeper than the containers allow, once the
// root dictionary's entries that nest deeper are cut out of `bytes`.
bool AdmitXMLPropertyList(PropertyListBytes& bytes);

// Whether a binary list ("bplist00") has a sound object table, keys its dictionaries with texts
// free of NUL characters, holds no reference cycle, nests no deeper than the containers allow once
// the root dictionary's entries that nest deeper are cut out of `bytes`, and then expands to no
// more values than the limit.
bool AdmitBinaryPropertyList(PropertyListBytes& bytes);

}  // namespace nimbrel::port
