#include "port/Workspace.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CFRuntime.h"
#include "X11Connection.h"
#include "X11Desktop.h"

namespace {

CFTypeID RunningApplicationTypeID() {
    static const CFTypeID typeID = nimbrel::port::RegisterCFType("NBRunningApplication");
    return typeID;
}

}  // namespace

struct __NBRunningApplication final : __CFObject {
    __NBRunningApplication(pid_t processId, std::optional<std::string> path)
        : __CFObject(RunningApplicationTypeID()), pid(processId), executablePath(std::move(path)) {}

    void Destroy() const override { delete this; }

    const pid_t pid;
    const std::optional<std::string> executablePath;
};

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

std::optional<std::string> ExecutablePath(pid_t pid) {
    std::optional<std::string> path = ReadExecutableLink(pid);
    return path ? path : ReadCommandName(pid);
}

std::optional<pid_t> FrontmostProcessId() {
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
    return WindowProcessId(*connection, atoms, *window);
}

const __NBRunningApplication* AsRunningApplication(NBRunningApplicationRef application) {
    return nimbrel::port::Checked<const __NBRunningApplication>(application,
                                                                RunningApplicationTypeID());
}

}  // namespace

NBRunningApplicationRef NBWorkspaceCopyFrontmostApplication() {
    std::optional<pid_t> pid = FrontmostProcessId();
    if (!pid) {
        return nullptr;
    }
    return new __NBRunningApplication(*pid, ExecutablePath(*pid));
}

pid_t NBRunningApplicationGetProcessIdentifier(NBRunningApplicationRef application) {
    const __NBRunningApplication* object = AsRunningApplication(application);
    return object == nullptr ? -1 : object->pid;
}

CFURLRef NBRunningApplicationCopyExecutableURL(NBRunningApplicationRef application) {
    const __NBRunningApplication* object = AsRunningApplication(application);
    if (object == nullptr || !object->executablePath) {
        return nullptr;
    }
    const std::string& path = *object->executablePath;
    return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                   reinterpret_cast<const UInt8*>(path.data()),
                                                   static_cast<CFIndex>(path.size()), false);
}
