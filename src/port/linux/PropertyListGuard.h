#pragma once

// Checks run on property-list bytes before the parser sees them. The parser recurses once per
// nesting level (a deep enough list overflows the stack) and copies a value once per reference to
// it (a binary list of a few hundred bytes whose containers share their elements expands to
// billions of values), so such lists must be refused before parsing.

#include <cstdint>
#include <string_view>

namespace nimbrel::port {

// Containers inside containers, counting the outermost.
inline constexpr int kMaximumPropertyListNesting = 512;
// Values of a binary list once every reference is counted separately.
inline constexpr std::uint64_t kMaximumPropertyListValues = std::uint64_t{1} << 20;

// Whether an XML list nests its elements no deeper than the containers allow.
bool XMLPropertyListIsWithinLimits(std::string_view bytes);

// Whether a binary list ("bplist00") has a sound object table, keys its dictionaries with texts
// free of NUL characters, nests no deeper than the containers allow and expands to no more values
// than the limit.
bool BinaryPropertyListIsWithinLimits(std::string_view bytes);

}  // namespace nimbrel::port
