#pragma once

// Which process serves a Wayland display, and whether it answers questions about its windows on
// an i3-compatible IPC socket (sway, and compositors that speak its protocol).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "DesktopChoice.h"

namespace nimbrel::port {

struct WaylandCompositor {
    pid_t processId = 0;
    std::string name;       // its command name, the family it belongs to ("sway", "weston", ...)
    std::string ipcSocket;  // empty when it has none that we know of
};

struct CompositorLookup {
    std::optional<WaylandCompositor> compositor;
    std::string failure;  // without a compositor: why
};

// The process at the other end of a connection to the display's socket (the kernel tells it,
// SO_PEERCRED), found before the deadline. Its IPC socket is the one it made for itself beside its
// display socket (sway-ipc.<uid>.<pid>.sock), else the one SWAYSOCK names: the variable is
// inherited and outlives a compositor that restarted, the file beside the display socket does not.
CompositorLookup FindCompositor(const WaylandDisplay& display,
                                std::chrono::steady_clock::time_point deadline);

// The same, remembered for a second for the display, so that the calls of one request and a burst
// of requests look once.
CompositorLookup RecentCompositor(const WaylandDisplay& display,
                                  std::chrono::steady_clock::time_point deadline);

}  // namespace nimbrel::port
