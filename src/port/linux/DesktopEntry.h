#pragma once

// The [Desktop Entry] group of a desktop entry file: the keys that describe how an application is
// started.

#include <map>
#include <optional>
#include <string>

namespace nimbrel::port {

// Key to value, the string escapes (\s \n \t \r \\) undone; a backslash before any other character
// stays, so that the Exec key's own quoting still sees it. Localised keys ("Name[de]") are left
// out. None when the text breaks the format: a line that is neither a comment, a group header nor
// a key, an entry before the first group, a first group other than [Desktop Entry], or a group or
// key given twice.
std::optional<std::map<std::string, std::string>> ReadDesktopEntryGroup(const std::string& text);

}  // namespace nimbrel::port
