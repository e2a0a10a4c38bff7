/*
 * Converts between encodings by hand: DecodeUTF8 turns strict UTF-8 into UTF-16 and fails the
 * whole input on any bad sequence, and EncodeUTF8 writes one code point as UTF-8 bytes.
 */
#include "UTF16Conversion.h"

namespace nimbrel::port {
namespace {

struct SequenceForm {
    std::size_t length;
    char32_t minimum;  // smaller values in this length are overlong
};

// The lead byte's high bits fix the sequence length; continuation bytes (10xxxxxx) and bytes of
// 0xF8 and above cannot lead.
std::optional<SequenceForm> FormOfLeadByte(std::uint8_t lead) {
    if (lead < 0x80) {
        return SequenceForm{1, 0};
    }
    if ((lead & 0xE0) == 0xC0) {
        return SequenceForm{2, 0x80};
    }
    if ((lead & 0xF0) == 0xE0) {
        return SequenceForm{3, 0x800};
    }
    if ((lead & 0xF8) == 0xF0) {
        return SequenceForm{4, 0x10000};
    }
    return std::nullopt;
}

void AppendUTF16(char32_t codePoint, std::u16string& units) {
    if (codePoint < 0x10000) {
        units.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    // Above 0xFFFF a surrogate pair carries the 20 remaining bits: 0x1F600 becomes 0xF600, which
    // splits into 0xD83D and 0xDE00.
    codePoint -= 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

}  // namespace

std::optional<std::u16string> DecodeUTF8(const std::uint8_t* bytes, std::size_t count) {
    std::u16string units;
    // There are never more UTF-16 units than bytes: four bytes give at most two units.
    units.reserve(count);
    std::size_t position = 0;
    while (position < count) {
        std::optional<SequenceForm> form = FormOfLeadByte(bytes[position]);
        // A sequence cut off by the end of the input fails.
        if (!form || form->length > count - position) {
            return std::nullopt;
        }
        // The lead keeps only its payload bits: for three bytes the mask is 0x7F >> 3 = 0x0F, so
        // E2 82 AC gives 0x02, then 0x82, then 0x20AC.
        char32_t codePoint =
            form->length == 1 ? bytes[position] : bytes[position] & (0x7F >> form->length);
        for (std::size_t i = 1; i < form->length; ++i) {
            std::uint8_t continuation = bytes[position + i];
            if ((continuation & 0xC0) != 0x80) {
                return std::nullopt;
            }
            codePoint = (codePoint << 6) | (continuation & 0x3F);
        }
        // Rejects overlong forms such as C0 80 for 0, values past 0x10FFFF that leads F5–F7 can
        // build, and surrogate halves.
        if (codePoint < form->minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return std::nullopt;
        }
        AppendUTF16(codePoint, units);
        position += form->length;
    }
    return units;
}

std::string EncodeUTF8(char32_t codePoint) {
    std::string bytes;
    // The byte count follows the value's range; 0xE9 gives C3 A9.
    if (codePoint < 0x80) {
        bytes.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        bytes.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        bytes.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        bytes.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
    return bytes;
}

}  // namespace nimbrel::port
