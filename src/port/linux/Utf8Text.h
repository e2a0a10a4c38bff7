#pragma once

// The UTF-8 repairs that text from X clients and file names needs before it travels as a title or a
// name.

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrel::port {

std::string Latin1ToUtf8(std::string_view text);

// The text with every byte that does not belong to a well-formed UTF-8 sequence (overlong forms,
// surrogates and values past U+10FFFF included) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

bool IsValidUtf8(std::string_view text);

// At most maximumBytes of the text, cut before a character rather than inside one.
std::string CutAtUtf8Boundary(std::string text, std::size_t maximumBytes);

}  // namespace nimbrel::port
