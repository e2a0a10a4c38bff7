#pragma once

// Conversions between UTF-8 bytes and the UTF-16 code units that strings hold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel::port {

inline bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
inline char32_t CombineSurrogates(char16_t high, char16_t low) {
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (low - 0xDC00);
}

// Strict: malformed, truncated and overlong sequences, encoded surrogates and code points past
// U+10FFFF give nothing.
std::optional<std::u16string> DecodeUTF8(const std::uint8_t* bytes, std::size_t count);

// One code point (not a surrogate) as UTF-8.
std::string EncodeUTF8(char32_t codePoint);

}  // namespace nimbrel::port
