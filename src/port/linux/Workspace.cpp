/*
 * Gives the workspace calls their Linux form. The frontmost application is read from the active
 * window and wrapped in a CF-style object that holds that window reading and the executable found
 * for it. That object is later queried for its process id and executable URL. The calls that can
 * fail with a reason clear the thread's desktop failure reason first, and set it when they return
 * nothing.
 */
#include "port/Workspace.h"

#include <memory>
#include <optional>
#include <string>

#include "CFRuntime.h"
#include "DesktopFailureReason.h"
#include "ErrnoText.h"
#include "FrontmostWindow.h"
#include "ProcessFiles.h"

namespace {

CFTypeID RunningApplicationTypeID() {
    // A function-local static, so the type is registered once, on first use, even when several
    // threads call.
    static const CFTypeID typeID = nimbrel::port::RegisterCFType("NBRunningApplication");
    return typeID;
}

// The executable's path, or why there is none.
struct Executable {
    std::optional<std::string> path;
    std::string failure;
};

}  // namespace

struct __NBRunningApplication final : __CFObject {
    __NBRunningApplication(std::shared_ptr<const nimbrel::port::FrontmostWindow> front,
                           Executable found)
        : __CFObject(RunningApplicationTypeID()),
          window(std::move(front)),
          executable(std::move(found)) {}

    // Objects of this type are made with new, so delete matches.
    void Destroy() const override { delete this; }

    // Keeps the reading alive for the Accessibility calls of the thread that asked for it.
    const std::shared_ptr<const nimbrel::port::FrontmostWindow> window;
    const Executable executable;
};

namespace {

Executable LocalExecutable(pid_t pid) {
    int error = 0;
    std::optional<std::string> path = nimbrel::port::ReadExecutableLink(pid, error);
    // Without a readable exe link, the command name from /proc is given as the path; the failure
    // text keeps only the link's errno.
    if (!path) {
        path = nimbrel::port::ReadCommandName(pid);
    }
    if (path) {
        return {std::move(path), {}};
    }
    std::string process = "/proc/" + std::to_string(pid);
    return {std::nullopt, "Neither " + process + "/exe nor " + process +
                              "/comm can be read: " + nimbrel::port::ErrnoText(error)};
}

// A client of another host has no executable here; the name its window gives stands for it.
Executable RemoteExecutable(const nimbrel::port::FrontmostWindow& window) {
    // With no class name there is nothing to name the client, so the failure names its host
    // instead.
    if (window.className.empty()) {
        return {std::nullopt, "The active window's client runs on " + window.clientHost +
                                  " and its window has no WM_CLASS to name it"};
    }
    return {window.className, {}};
}

const __NBRunningApplication* AsRunningApplication(NBRunningApplicationRef application) {
    return nimbrel::port::Checked<const __NBRunningApplication>(application,
                                                                RunningApplicationTypeID());
}

}  // namespace

NBRunningApplicationRef NBWorkspaceCopyFrontmostApplication() {
    using namespace nimbrel::port;
    ClearDesktopFailureReason();
    FrontmostReading reading = ReadFrontmostWindow();
    if (!reading.window) {
        SetDesktopFailureReason(std::move(reading.failure));
        return nullptr;
    }
    KeepForThisThread(reading.window);
    // An empty clientHost marks a local client, whose process id counts on this machine and can be
    // looked up in /proc.
    Executable executable = reading.window->clientHost.empty()
                                ? LocalExecutable(reading.window->processId)
                                : RemoteExecutable(*reading.window);
    return new __NBRunningApplication(std::move(reading.window), std::move(executable));
}

pid_t NBRunningApplicationGetProcessIdentifier(NBRunningApplicationRef application) {
    const __NBRunningApplication* object = AsRunningApplication(application);
    // Returns -1 when AsRunningApplication gives no object for the reference.
    return object == nullptr ? -1 : object->window->processId;
}

CFURLRef NBRunningApplicationCopyExecutableURL(NBRunningApplicationRef application) {
    // Cleared first so that a reason left by an earlier call is not read as this call's.
    nimbrel::port::ClearDesktopFailureReason();
    const __NBRunningApplication* object = AsRunningApplication(application);
    if (object == nullptr) {
        return nullptr;
    }
    if (!object->executable.path) {
        nimbrel::port::SetDesktopFailureReason(object->executable.failure);
        return nullptr;
    }
    const std::string& path = *object->executable.path;
    // The path's bytes are passed as they are, with false marking the path as not a directory.
    return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                   reinterpret_cast<const UInt8*>(path.data()),
                                                   static_cast<CFIndex>(path.size()), false);
}
