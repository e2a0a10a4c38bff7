#include "port/Workspace.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string_view>

#include "Utf8Text.h"
#include "X11Connection.h"
#include "X11Desktop.h"

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<std::string> ReadExecutableLink(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return std::nullopt;
    }
    std::string path(target, static_cast<std::size_t>(length));
    if (path.ends_with(kDeletedSuffix)) {
        path.resize(path.size() - kDeletedSuffix.size());
    }
    return path;
}

// Another user's exe link is closed to a process without privileges; its command name is not.
std::optional<std::string> ReadCommandName(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(file, name) || name.empty()) {
        return std::nullopt;
    }
    return name;
}

std::optional<NSURL> ExecutableURL(pid_t pid) {
    std::optional<std::string> path = ReadExecutableLink(pid);
    if (!path) {
        path = ReadCommandName(pid);
    }
    if (!path) {
        return std::nullopt;
    }
    return NSURL::fileURLWithPath(std::move(*path));
}

}  // namespace

std::optional<std::string> NSURL::lastPathComponent() const {
    std::string_view path = _path;
    while (path.size() > 1 && path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::size_t slash = path.find_last_of('/');
    std::string component(
        slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
    if (!nimbrel::port::IsValidUtf8(component)) {
        return std::nullopt;
    }
    return component;
}

NSWorkspace& NSWorkspace::sharedWorkspace() {
    static NSWorkspace& workspace = *new NSWorkspace;
    return workspace;
}

std::optional<NSRunningApplication> NSWorkspace::frontmostApplication() const {
    using namespace nimbrel::port;
    std::unique_ptr<X11Connection> connection = X11Connection::Open();
    if (!connection) {
        return std::nullopt;
    }
    X11DesktopAtoms atoms = InternDesktopAtoms(*connection);
    std::optional<xcb_window_t> window = LiveActiveWindow(*connection, atoms);
    if (!window) {
        return std::nullopt;
    }
    std::optional<pid_t> pid = WindowProcessId(*connection, atoms, *window);
    if (!pid) {
        return std::nullopt;
    }
    return NSRunningApplication{ExecutableURL(*pid), *pid};
}
