/*
 * Parses a desktop entry file's text line by line with GroupReader. GroupReader tracks the groups
 * seen so far and whether the current one is [Desktop Entry], and collects only that group's
 * non-localised keys. Every line is checked against the format, including lines in other groups,
 * and any break refuses the whole file. Values have their leading blanks dropped and their string
 * escapes undone.
 */
#include "DesktopEntry.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace nimbrel::port {

namespace {

constexpr std::string_view kDesktopEntryGroup = "Desktop Entry";

// A line of only blanks becomes empty.
std::string_view TrimBlanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool IsKeyCharacter(char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
           (character >= '0' && character <= '9') || character == '-';
}

// A key name, optionally followed by a locale in brackets.
bool IsKey(std::string_view key, bool& localised) {
    // For example, "Name[de]" is localised and accepted (size 8 > 4 + 2). "Name[]", "Name[a[b]"
    // and "Na me" are refused.
    std::size_t bracket = key.find('[');
    std::string_view name = key.substr(0, bracket);
    localised = bracket != std::string_view::npos;
    if (name.empty()) {
        return false;
    }
    for (char character : name) {
        if (!IsKeyCharacter(character)) {
            return false;
        }
    }
    return !localised || (key.back() == ']' && key.size() > bracket + 2 &&
                          key.substr(bracket + 1).find('[') == std::string_view::npos);
}

// For example, "a\sb" becomes "a b". A trailing lone backslash, and a backslash before any other
// character such as "\x", are kept as written.
std::string UndoStringEscapes(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        switch (value[i + 1]) {
            case 's':
                result += ' ';
                break;
            case 'n':
                result += '\n';
                break;
            case 't':
                result += '\t';
                break;
            case 'r':
                result += '\r';
                break;
            case '\\':
                result += '\\';
                break;
            default:
                result += value.substr(i, 2);
                break;
        }
        // Skips the character after the backslash, which has been consumed.
        ++i;
    }
    return result;
}

// Take must be fed the lines in file order, since group state carries from one line to the next.
// TakeKeys moves the keys out and is meant to be called once, at the end.
class GroupReader {
  public:
    // False when the line breaks the format.
    bool Take(std::string_view line) {
        // Accepts CRLF line ends.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (TrimBlanks(line).empty() || line.front() == '#') {
            return true;
        }
        if (line.front() == '[') {
            return TakeGroupHeader(line);
        }
        return TakeEntry(line);
    }

    std::map<std::string, std::string> TakeKeys() { return std::move(_keys); }

  private:
    bool TakeGroupHeader(std::string_view line) {
        if (line.back() != ']') {
            return false;
        }
        // "[Desktop Entry]" gives the group "Desktop Entry".
        std::string group(line.substr(1, line.size() - 2));
        if (group.find_first_of("[]") != std::string::npos || !_groups.insert(group).second) {
            return false;
        }
        _inDesktopEntry = group == kDesktopEntryGroup;
        // After the first header the set holds one group, which passes only if it is Desktop
        // Entry. Every later unique group passes.
        return _groups.size() > 1 || _inDesktopEntry;
    }

    bool TakeEntry(std::string_view line) {
        std::size_t equals = line.find('=');
        // A key line before any group header breaks the format.
        if (_groups.empty() || equals == std::string_view::npos) {
            return false;
        }
        std::string_view key = TrimBlanks(line.substr(0, equals));
        bool localised = false;
        if (!IsKey(key, localised)) {
            return false;
        }
        // Keys in other groups, and localised keys, are checked but not kept.
        if (!_inDesktopEntry || localised) {
            return true;
        }
        std::string_view value = line.substr(equals + 1);
        // Leading blanks after '=' are dropped; trailing blanks stay part of the value.
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        // A key given twice refuses the file.
        return _keys.emplace(std::string(key), UndoStringEscapes(value)).second;
    }

    std::set<std::string> _groups;
    bool _inDesktopEntry = false;
    std::map<std::string, std::string> _keys;
};

}  // namespace

std::optional<std::map<std::string, std::string>> ReadDesktopEntryGroup(const std::string& text) {
    GroupReader reader;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts. After a final newline, start equals the
        // size, so no empty line is taken.
        if (end == std::string::npos) {
            end = text.size();
        }
        if (!reader.Take(std::string_view(text).substr(start, end - start))) {
            return std::nullopt;
        }
        start = end + 1;
    }
    return reader.TakeKeys();
}

}  // namespace nimbrel::port
