/*
 * Chooses the command that opens a path. A folder whose name ends in .app runs its AppRun or a
 * desktop entry inside it. Anything else, and an .app folder with neither, goes to xdg-open as
 * found on PATH.
 */
#include "OpenCommand.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "DesktopApplication.h"
#include "ExecutableSearch.h"

namespace nimbrel::port {

namespace {

constexpr std::string_view kApplicationSuffix = ".app";
constexpr const char* kAppDirProgram = "/AppRun";
constexpr const char* kOpenTool = "xdg-open";

// A lone "/" is kept, and "Foo.app//" becomes "Foo.app", so the suffix check sees the real name.
std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool IsApplicationFolder(const std::string& folder) {
    struct stat status {};
    // The name must be longer than ".app" itself, so a folder named just ".app" does not count;
    // stat follows links.
    return folder.size() > kApplicationSuffix.size() &&
           std::string_view(folder).substr(folder.size() - kApplicationSuffix.size()) ==
               kApplicationSuffix &&
           stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

OpenCommandChoice OpenToolCommand(const std::string& path) {
    std::optional<std::string> tool = FindExecutableOnPath(kOpenTool);
    if (!tool) {
        return {std::nullopt, ENOENT};
    }
    // Argument 0 is the tool's short name. The path is passed as given, trailing slashes included.
    return {OpenCommand{*tool, {kOpenTool, path}, {}}, 0};
}

}  // namespace

OpenCommandChoice ChooseOpenCommand(const std::string& path) {
    const std::string folder = WithoutTrailingSeparators(path);
    if (!IsApplicationFolder(folder)) {
        return OpenToolCommand(path);
    }
    if (std::string appRun = folder + kAppDirProgram; IsExecutableFile(appRun)) {
        return {OpenCommand{appRun, {appRun}, {}}, 0};
    }
    if (std::vector<std::string> entries = DesktopEntryFilesIn(folder); !entries.empty()) {
        return DesktopApplicationCommand(entries);
    }
    return OpenToolCommand(path);
}

}  // namespace nimbrel::port
