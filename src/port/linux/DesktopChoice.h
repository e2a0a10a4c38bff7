#pragma once

// Which window system serves the session, and so whom to ask about the window in front: a Wayland
// compositor, an X server, or none. In a Wayland session the X server that DISPLAY names is
// Xwayland, which sees the windows of X clients only, so the compositor is asked first and the X
// server after it (FrontmostWindow.h).

#include <functional>
#include <optional>
#include <string>

namespace nimbrel::port {

// What the choice depends on: the process's environment and the login manager's word.
struct DesktopEnvironment {
    std::string waylandDisplay;    // WAYLAND_DISPLAY
    std::string runtimeDirectory;  // XDG_RUNTIME_DIR
    std::string x11Display;        // DISPLAY
    std::string swaySocket;        // SWAYSOCK
    // logind's type of the session ("wayland", "x11", "tty"); asked only without WAYLAND_DISPLAY,
    // which a program that the user's service manager starts may lack in a Wayland session.
    std::string loginSessionType;
};

// A compositor's display socket as libwayland finds it.
struct WaylandDisplay {
    std::string name;        // WAYLAND_DISPLAY, else libwayland's default
    std::string socketPath;  // empty when it cannot be told, and then `failure` says why
    std::string failure;
    std::string swaySocket;  // SWAYSOCK
};

struct DesktopChoice {
    std::optional<WaylandDisplay> wayland;
    std::string x11Display;  // empty when DISPLAY names none
};

// libwayland's rules: an absolute name is the socket's path; any other is a name in the runtime
// directory.
WaylandDisplay LocateWaylandDisplay(const std::string& name, const std::string& runtimeDirectory);

DesktopChoice ChooseDesktop(const DesktopEnvironment& environment);

// The process's environment; the login session's type is asked for only where WAYLAND_DISPLAY is
// unset.
DesktopEnvironment ProcessDesktopEnvironment(const std::function<std::string()>& loginSessionType);

// The choice for this process now, with the type of its login session as the login manager told it
// at most a second ago.
DesktopChoice CurrentDesktopChoice();

}  // namespace nimbrel::port
