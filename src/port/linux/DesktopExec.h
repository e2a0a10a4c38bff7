#pragma once

// The command line of a desktop entry's Exec key, split into the arguments of the program it
// starts.

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::port {

// What the field codes of an Exec line stand for when an application is opened without documents.
struct DesktopExecContext {
    std::string name;       // %c
    std::string icon;       // %i, as "--icon" and the icon
    std::string entryPath;  // %k
};

// The program (a full path or a bare name) and its arguments, quoting undone and field codes
// expanded, the file and URL codes to nothing. None for what cannot be run as its author meant
// without a shell: an unquoted reserved character (the shell's own), an unfinished or partial
// quote, an escape the quoting does not know, an unknown field code, a list code inside a longer
// argument, a program name with "=" or a relative path, or no program at all.
std::optional<std::vector<std::string>> SplitDesktopExec(const std::string& exec,
                                                         const DesktopExecContext& context);

}  // namespace nimbrel::port
