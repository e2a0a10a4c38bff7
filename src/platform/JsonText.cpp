#include "platform/JsonText.h"

#include <boost/algorithm/string/replace.hpp>
#include <iomanip>
#include <sstream>
#include <utility>

namespace nimbrel::platform {

namespace {

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

void AppendEscapedByte(std::ostringstream& out, unsigned char byte) {
    switch (byte) {
        case '\b':
            out << "\\b";
            return;
        case '\t':
            out << "\\t";
            return;
        case '\n':
            out << "\\n";
            return;
        case '\f':
            out << "\\f";
            return;
        case '\r':
            out << "\\r";
            return;
        case '"':
            out << "\\\"";
            return;
        case '/':
            out << "\\/";
            return;
        case '\\':
            out << "\\\\";
            return;
        default:
            break;
    }
    if (byte < 0x20) {
        out << "\\u" << std::hex << std::setw(4) << std::setfill('0') << static_cast<unsigned>(byte)
            << std::dec;
        return;
    }
    out << static_cast<char>(byte);
}

// The byte range that may follow `lead` as the second byte of a well-formed UTF-8 sequence; the
// narrowed ranges exclude overlong forms, surrogates and values past U+10FFFF.
std::pair<unsigned char, unsigned char> SecondByteRange(unsigned char lead) {
    switch (lead) {
        case 0xE0:
            return {0xA0, 0xBF};
        case 0xED:
            return {0x80, 0x9F};
        case 0xF0:
            return {0x90, 0xBF};
        case 0xF4:
            return {0x80, 0x8F};
        default:
            return {0x80, 0xBF};
    }
}

std::size_t SequenceLengthForLead(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

struct Utf8Sequence {
    std::size_t length;  // bytes taken, at least 1
    bool wellFormed;
};

// The well-formed sequence at `position`, or else its longest start that could still have become
// one (at least one byte), which counts as one ill-formed unit.
Utf8Sequence SequenceAt(const std::string& text, std::size_t position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    const std::size_t expected = SequenceLengthForLead(lead);
    if (expected == 0) {
        return {1, false};
    }
    std::size_t length = 1;
    while (length < expected && position + length < text.size()) {
        const auto byte = static_cast<unsigned char>(text[position + length]);
        const auto [low, high] = length == 1 ? SecondByteRange(lead)
                                             : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
        if (byte < low || byte > high) {
            break;
        }
        ++length;
    }
    return {length, length == expected};
}

}  // namespace

// Bytes that are no UTF-8 would make the document no JSON text at all, and the text comes from
// outside (the agent's request arguments); the browser would decode them to U+FFFD anyway.
std::string EscapeJsonString(const std::string& text) {
    std::ostringstream out;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto byte = static_cast<unsigned char>(text[position]);
        if (byte < 0x80) {
            AppendEscapedByte(out, byte);
            ++position;
            continue;
        }
        const Utf8Sequence sequence = SequenceAt(text, position);
        if (sequence.wellFormed) {
            out.write(text.data() + position, static_cast<std::streamsize>(sequence.length));
        } else {
            out << kReplacementCharacter;
        }
        position += sequence.length;
    }
    return out.str();
}

std::string BoolToString(bool value) {
    return value ? "true" : "false";
}

void ReplaceDelimiterPlaceholders(std::string& text) {
    boost::algorithm::replace_all(text, "#NB_DELIMITER_C#", ",");
    boost::algorithm::replace_all(text, "#NB_DELIMITER_P#", "|");
    boost::algorithm::replace_all(text, "#NB_DELIMITER_S#", ";");
}

}  // namespace nimbrel::platform
