#include "platform/JsonText.h"

#include <boost/algorithm/string/replace.hpp>
#include <iomanip>
#include <sstream>

namespace nimbrel::platform {

namespace {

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

}  // namespace

std::string EscapeJsonString(const std::string& text) {
    std::ostringstream out;
    for (char c : text) {
        AppendEscapedByte(out, static_cast<unsigned char>(c));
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
