#include "XMLPropertyListEncoding.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::port {
namespace {

using namespace std::string_view_literals;

struct ByteOrderMark {
    std::string_view bytes;
    std::string_view encoding;
};

constexpr std::string_view kUTF8 = "UTF-8";

// The UTF-32 little-endian mark begins with the UTF-16 one, so it is looked for first.
constexpr ByteOrderMark kByteOrderMarks[] = {
    {"\xEF\xBB\xBF"sv, kUTF8},          {"\x00\x00\xFE\xFF"sv, "UTF-32BE"},
    {"\xFF\xFE\x00\x00"sv, "UTF-32LE"}, {"\xFE\xFF"sv, "UTF-16BE"},
    {"\xFF\xFE"sv, "UTF-16LE"},
};

// Longer than any registered character-set name.
constexpr std::size_t kMaximumEncodingNameLength = 64;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// XML's grammar of encoding names, which also keeps out the suffixes that iconv reads as options
// ("//IGNORE").
bool IsEncodingName(std::string_view name) {
    if (name.empty() || name.size() > kMaximumEncodingNameLength || !IsAsciiLetter(name[0])) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

bool IsUTF8Name(std::string_view name) {
    return std::equal(name.begin(), name.end(), kUTF8.begin(), kUTF8.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == b;
    });
}

// The value of the encoding attribute of an XML declaration at the very start of the text.
std::optional<std::string_view> DeclaredEncoding(std::string_view text) {
    if (!text.starts_with("<?xml") || text.size() < 6 || !IsSpace(text[5])) {
        return std::nullopt;
    }
    std::size_t end = text.find("?>");
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view declaration = text.substr(0, end);
    for (std::size_t position = declaration.find("encoding"); position != std::string_view::npos;
         position = declaration.find("encoding", position + 1)) {
        if (!IsSpace(declaration[position - 1])) {
            continue;
        }
        std::size_t cursor = position + 8;
        auto skipSpace = [&] {
            while (cursor < declaration.size() && IsSpace(declaration[cursor])) {
                ++cursor;
            }
        };
        skipSpace();
        if (cursor >= declaration.size() || declaration[cursor] != '=') {
            continue;
        }
        ++cursor;
        skipSpace();
        if (cursor >= declaration.size() ||
            (declaration[cursor] != '"' && declaration[cursor] != '\'')) {
            return std::nullopt;
        }
        std::size_t closing = declaration.find(declaration[cursor], cursor + 1);
        if (closing == std::string_view::npos) {
            return std::nullopt;
        }
        return declaration.substr(cursor + 1, closing - cursor - 1);
    }
    return std::nullopt;
}

class Converter {
  public:
    explicit Converter(const char* from) : _descriptor(iconv_open("UTF-8", from)) {}
    ~Converter() {
        if (Usable()) {
            iconv_close(_descriptor);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Usable() const { return _descriptor != reinterpret_cast<iconv_t>(-1); }

    // The whole text in UTF-8, then the sequence that returns a stateful encoding to its initial
    // state; nothing for a malformed or truncated sequence, or output past what the parser takes.
    std::optional<std::string> Convert(std::string_view text) {
        std::string output(std::min(text.size() + text.size() / 2 + 16, kMaximumPropertyListSize),
                           '\0');
        char* input = const_cast<char*>(text.data());
        std::size_t inputLeft = text.size();
        std::size_t used = 0;
        bool flushing = false;
        while (true) {
            char* out = output.data() + used;
            std::size_t outLeft = output.size() - used;
            std::size_t result = flushing ? iconv(_descriptor, nullptr, nullptr, &out, &outLeft)
                                          : iconv(_descriptor, &input, &inputLeft, &out, &outLeft);
            used = static_cast<std::size_t>(out - output.data());
            if (result != static_cast<std::size_t>(-1)) {
                if (flushing) {
                    break;
                }
                flushing = true;
            } else if (errno != E2BIG || output.size() >= kMaximumPropertyListSize) {
                return std::nullopt;
            } else {
                output.resize(std::min(output.size() * 2, kMaximumPropertyListSize));
            }
        }
        output.resize(used);
        return output;
    }

  private:
    iconv_t _descriptor;
};

bool ConvertFrom(PropertyListBytes& bytes, std::string_view encoding) {
    Converter converter(std::string(encoding).c_str());
    if (!converter.Usable()) {
        return false;
    }
    std::optional<std::string> text = converter.Convert(bytes.View());
    if (!text) {
        return false;
    }
    bytes.Replace(std::move(*text));
    return true;
}

}  // namespace

bool ConvertXMLPropertyListToUTF8(PropertyListBytes& bytes) {
    for (const ByteOrderMark& mark : kByteOrderMarks) {
        if (bytes.View().starts_with(mark.bytes)) {
            bytes.SkipPrefix(mark.bytes.size());
            return mark.encoding == kUTF8 || ConvertFrom(bytes, mark.encoding);
        }
    }
    std::optional<std::string_view> declared = DeclaredEncoding(bytes.View());
    if (!declared || IsUTF8Name(*declared)) {
        return true;
    }
    return IsEncodingName(*declared) && ConvertFrom(bytes, *declared);
}

}  // namespace nimbrel::port
