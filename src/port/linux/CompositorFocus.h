#pragma once

// What a Wayland compositor tells of its focused window: sway and compositors speaking its
// i3-compatible IPC name it, with its process and title, and so does KWin on KDE's
// window-management protocol; others (weston, GNOME Shell, ...) tell other programs nothing of it.

#include <chrono>
#include <optional>
#include <string>

#include "DesktopChoice.h"
#include "SwayTree.h"

namespace nimbrel::port {

struct CompositorFocus {
    std::optional<SwayFocusedView> view;
    bool answered = false;  // the compositor told: the view, or that there is none
    // Without an answer: whether it could not be reached or did not answer, rather than having
    // nothing to tell anybody.
    bool connectionFailed = false;
    std::string failure;  // without a view: why
};

CompositorFocus ReadCompositorFocus(const WaylandDisplay& display,
                                    std::chrono::steady_clock::time_point deadline);

// Whether the display's compositor can be reached at all; `failure` says why not.
bool CompositorReachable(const WaylandDisplay& display,
                         std::chrono::steady_clock::time_point deadline, std::string& failure);

}  // namespace nimbrel::port
