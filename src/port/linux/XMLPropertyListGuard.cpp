#include "PropertyListGuard.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::port {
namespace {

// The position after `terminator`, searched from `from`; npos when it never comes.
std::size_t After(std::string_view text, std::size_t from, std::string_view terminator) {
    std::size_t found = text.find(terminator, from);
    return found == std::string_view::npos ? found : found + terminator.size();
}

// The position after the '>' that ends the tag opened at `from`; quoted attribute values may hold
// a '>'.
std::size_t AfterTag(std::string_view text, std::size_t from) {
    char quote = '\0';
    for (std::size_t position = from + 1; position < text.size(); ++position) {
        char c = text[position];
        if (quote != '\0') {
            quote = c == quote ? '\0' : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return position + 1;
        }
    }
    return std::string_view::npos;
}

struct Tag {
    enum class Kind { Start, Empty, End };
    Kind kind;
    std::string_view name;
    std::size_t start;
    std::size_t end;
};

// The element tags of the text in order; comments, CDATA sections, processing instructions and
// declarations are passed over.
class TagReader {
  public:
    explicit TagReader(std::string_view text) : _text(text), _position(text.find('<')) {}

    std::optional<Tag> Next() {
        while (_position < _text.size()) {
            std::size_t start = _position;
            std::string_view rest = _text.substr(start);
            std::size_t next;
            if (rest.starts_with("<!--")) {
                next = After(_text, start + 4, "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                next = After(_text, start + 9, "]]>");
            } else if (rest.starts_with("<?")) {
                next = After(_text, start + 2, "?>");
            } else {
                next = AfterTag(_text, start);
            }
            _position = next == std::string_view::npos ? next : _text.find('<', next);
            if (next == std::string_view::npos || rest.starts_with("<!") ||
                rest.starts_with("<?")) {
                continue;
            }
            bool end = rest.starts_with("</");
            std::string_view inside =
                _text.substr(start + (end ? 2 : 1), next - start - (end ? 3 : 2));
            Tag::Kind kind = end                     ? Tag::Kind::End
                             : inside.ends_with('/') ? Tag::Kind::Empty
                                                     : Tag::Kind::Start;
            return Tag{kind, inside.substr(0, inside.find_first_of(" \t\r\n/")), start, next};
        }
        return std::nullopt;
    }

  private:
    std::string_view _text;
    std::size_t _position;
};

struct ByteRange {
    std::size_t start;
    std::size_t end;
};

// Follows the nesting of the elements and collects the root dictionary's entries that nest too
// deeply: each from its <key> to the end of its value. The level of an element counts the
// elements around it, not the <plist> that wraps the whole list, so that the root value is at
// level 1, a root dictionary's keys and values at level 2, and a container at level n lies inside
// n - 1 others.
class NestingScan {
  public:
    // False when too deep a nesting lies outside the root dictionary's entries, or inside one that
    // never ends.
    bool Scan(std::string_view text) {
        TagReader reader(text);
        while (std::optional<Tag> tag = reader.Next()) {
            if (tag->kind == Tag::Kind::End) {
                Close(*tag);
            } else if (!Open(*tag)) {
                return false;
            }
        }
        // A value that never ends cannot be cut out.
        return !(_inValue && _valueTooDeep);
    }

    const std::vector<ByteRange>& Cuts() const { return _cuts; }

  private:
    static constexpr std::size_t kEntryLevel = 2;

    bool Open(const Tag& tag) {
        if (_open == 0) {
            _wrapped = tag.name == "plist" && tag.kind == Tag::Kind::Start;
            if (_wrapped) {
                ++_open;
                return true;
            }
        }
        std::size_t level = _open + (_wrapped ? 0 : 1);
        bool container = tag.name == "array" || tag.name == "dict";
        bool tooDeep =
            level > static_cast<std::size_t>(kMaximumPropertyListNesting) + (container ? 0 : 1);
        if (level == 1) {
            _rootIsDictionary = tag.name == "dict" && tag.kind == Tag::Kind::Start;
        } else if (level == kEntryLevel && _rootIsDictionary) {
            StartEntryElement(tag);
        } else if (tooDeep) {
            if (!_inValue) {
                return false;
            }
            _valueTooDeep = true;
        }
        if (tag.kind == Tag::Kind::Start) {
            ++_open;
        } else if (_inValue && level == kEntryLevel) {
            _inValue = false;
        }
        return true;
    }

    void StartEntryElement(const Tag& tag) {
        if (tag.name == "key") {
            _keyStart = tag.start;
            return;
        }
        _valueStart = _keyStart == std::string_view::npos ? tag.start : _keyStart;
        _keyStart = std::string_view::npos;
        _inValue = true;
        _valueTooDeep = false;
    }

    void Close(const Tag& tag) {
        if (_open == 0) {
            return;
        }
        --_open;
        std::size_t level = _open + (_wrapped ? 0 : 1);
        if (_inValue && level == kEntryLevel) {
            if (_valueTooDeep) {
                _cuts.push_back({_valueStart, tag.end});
            }
            _inValue = false;
        }
    }

    std::size_t _open = 0;
    bool _wrapped = false;
    bool _rootIsDictionary = false;
    std::size_t _keyStart = std::string_view::npos;
    std::size_t _valueStart = 0;
    bool _inValue = false;
    bool _valueTooDeep = false;
    std::vector<ByteRange> _cuts;
};

std::string WithoutRanges(std::string_view text, const std::vector<ByteRange>& cuts) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t from = 0;
    for (const ByteRange& cut : cuts) {
        kept.append(text.substr(from, cut.start - from));
        from = cut.end;
    }
    kept.append(text.substr(from));
    return kept;
}

}  // namespace

bool AdmitXMLPropertyList(PropertyListBytes& bytes) {
    NestingScan scan;
    if (!scan.Scan(bytes.View())) {
        return false;
    }
    if (scan.Cuts().empty()) {
        return true;
    }
    // The text as cut must pass on its own, so that no reading of the cut text can differ from the
    // scan that chose the cuts.
    std::string cut = WithoutRanges(bytes.View(), scan.Cuts());
    NestingScan again;
    if (!again.Scan(cut) || !again.Cuts().empty()) {
        return false;
    }
    bytes.Replace(std::move(cut));
    return true;
}

}  // namespace nimbrel::port
