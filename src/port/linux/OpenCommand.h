#pragma once

// What opening a path starts on this system, where an application is not a bundle that the system
// knows how to launch but a folder that may hold a program.

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::port {

struct OpenCommand {
    std::string program;                 // the file to execute
    std::vector<std::string> arguments;  // the program's name first
    std::string workingFolder;           // empty: the caller's
};

// A command, or the error number that says why there is none.
struct OpenCommandChoice {
    std::optional<OpenCommand> command;
    int error = 0;
};

// For a folder named *.app: its AppRun when that is an executable file (the AppDir convention),
// else the first runnable desktop entry file inside it in name order (ENOEXEC when there are some
// but none can be run, ENOENT when a program they name is missing). Anything else, and an .app
// folder with neither, goes to xdg-open from PATH with the path as its only argument (ENOENT
// without one).
OpenCommandChoice ChooseOpenCommand(const std::string& path);

}  // namespace nimbrel::port
