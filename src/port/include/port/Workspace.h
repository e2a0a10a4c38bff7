#pragma once

// The workspace's frontmost application, in the C++ form of the platform's NSWorkspace and
// NSRunningApplication. Here the frontmost application is the owner of the window that the X11
// window manager names active.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

class NSURL {
  public:
    static NSURL fileURLWithPath(std::string path) { return NSURL(std::move(path)); }

    const std::string& path() const { return _path; }
    // The last component as UTF-8 text; nothing when its bytes are not UTF-8.
    std::optional<std::string> lastPathComponent() const;

  private:
    explicit NSURL(std::string path) : _path(std::move(path)) {}

    std::string _path;
};

struct NSRunningApplication {
    std::optional<NSURL> executableURL;
    pid_t processIdentifier = -1;
};

class NSWorkspace {
  public:
    static NSWorkspace& sharedWorkspace();

    // Nothing without an X display, a live window manager or an active window, or when the
    // window's process cannot be told.
    std::optional<NSRunningApplication> frontmostApplication() const;
};
