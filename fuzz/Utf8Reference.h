#pragma once

// An independent reading of UTF-8 for the fuzz targets' expectations: the text as a decoder that
// replaces each longest broken-off start of a sequence with U+FFFD would give it back.

#include <cstddef>
#include <string>

namespace nimbrel::fuzz {

namespace detail {

struct ByteRange {
    unsigned char low;
    unsigned char high;
};

struct WellFormedRow {
    ByteRange lead;
    std::size_t length;
    ByteRange second;
};

// Unicode's table of well-formed UTF-8 byte sequences; every byte after the second is 80..BF.
constexpr WellFormedRow kRows[] = {
    {{0xC2, 0xDF}, 2, {0x80, 0xBF}}, {{0xE0, 0xE0}, 3, {0xA0, 0xBF}},
    {{0xE1, 0xEC}, 3, {0x80, 0xBF}}, {{0xED, 0xED}, 3, {0x80, 0x9F}},
    {{0xEE, 0xEF}, 3, {0x80, 0xBF}}, {{0xF0, 0xF0}, 4, {0x90, 0xBF}},
    {{0xF1, 0xF3}, 4, {0x80, 0xBF}}, {{0xF4, 0xF4}, 4, {0x80, 0x8F}},
};

inline bool In(unsigned char byte, ByteRange range) {
    return byte >= range.low && byte <= range.high;
}

}  // namespace detail

inline std::string DecodedWithReplacement(const std::string& text) {
    std::string decoded;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            decoded += text[i++];
            continue;
        }
        const detail::WellFormedRow* row = nullptr;
        for (const detail::WellFormedRow& candidate : detail::kRows) {
            if (detail::In(lead, candidate.lead)) {
                row = &candidate;
            }
        }
        std::size_t matched = 1;
        while (row != nullptr && matched < row->length && i + matched < text.size() &&
               detail::In(static_cast<unsigned char>(text[i + matched]),
                          matched == 1 ? row->second : detail::ByteRange{0x80, 0xBF})) {
            ++matched;
        }
        if (row != nullptr && matched == row->length) {
            decoded.append(text, i, matched);
        } else {
            decoded += "\xEF\xBF\xBD";
        }
        i += matched;
    }
    return decoded;
}

}  // namespace nimbrel::fuzz
