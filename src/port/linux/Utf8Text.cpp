/*
 * Converts Latin-1 to UTF-8, and checks, repairs or trims UTF-8. SequenceLength decides, at one
 * position, how many bytes form a well-formed character. ValidUtf8 and IsValidUtf8 walk the text
 * with it, while CutAtUtf8Boundary needs only the continuation-byte pattern.
 */
#include "Utf8Text.h"

namespace nimbrel::port {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Each Latin-1 byte is the code point of the same value. For example, 0xE9 becomes 0xC0|(0xE9>>6)
// = 0xC3 followed by 0x80|(0xE9&0x3F) = 0xA9.
void AppendLatin1Character(std::string& text, unsigned char character) {
    if (character < 0x80) {
        text.push_back(static_cast<char>(character));
    } else {
        text.push_back(static_cast<char>(0xC0 | (character >> 6)));
        text.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    }
}

// The length of the well-formed sequence starting at position, or 0.
std::size_t SequenceLength(std::string_view text, std::size_t position) {
    auto byteAt = [&](std::size_t offset) {
        return static_cast<unsigned char>(text[position + offset]);
    };
    unsigned char lead = byteAt(0);
    if (lead < 0x80) {
        return 1;
    }
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would pass
    // U+10FFFF, so they give 0, as a stray continuation byte does.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    // A sequence that the text ends inside is not well-formed, and returning here keeps byteAt
    // from reading past the end.
    if (length == 0 || position + length > text.size()) {
        return 0;
    }
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char second = byteAt(1);
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    // For example, ED A0 80 would encode the surrogate U+D800; its second byte 0xA0 is above the
    // 0x9F allowed after 0xED, so it gives 0.
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) {
        return 0;
    }
    for (std::size_t offset = 2; offset < length; ++offset) {
        if (!IsContinuation(byteAt(offset))) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view text) {
    std::string converted;
    converted.reserve(text.size());
    for (char byte : text) {
        AppendLatin1Character(converted, static_cast<unsigned char>(byte));
    }
    return converted;
}

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        // Only the first byte of a bad sequence is replaced, and the walk resumes at the next
        // byte, so a truncated E2 82 at the end becomes two U+FFFD.
        std::size_t length = SequenceLength(text, position);
        if (length == 0) {
            valid.append(kReplacementCharacter);
            ++position;
        } else {
            valid.append(text.substr(position, length));
            position += length;
        }
    }
    return valid;
}

std::string CutAtUtf8Boundary(std::string text, std::size_t maximumBytes) {
    if (text.size() <= maximumBytes) {
        return text;
    }
    std::size_t cut = maximumBytes;
    // Walks back from the first byte that would be dropped. For "é" (C3 A9) and maximumBytes 1,
    // text[1] is a continuation byte, so cut goes to 0 and the result is empty.
    while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) {
        --cut;
    }
    text.resize(cut);
    return text;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
        std::size_t length = SequenceLength(text, position);
        if (length == 0) {
            return false;
        }
        position += length;
    }
    return true;
}

}  // namespace nimbrel::port
