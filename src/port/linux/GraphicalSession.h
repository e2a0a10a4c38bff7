#pragma once

// Whether the process runs inside a graphical session, told by the display its environment names.
// The answer where the login manager knows nothing of the process's session.

namespace nimbrel::port {

// WAYLAND_DISPLAY is set and not empty, or DISPLAY names an X server that accepts a connection
// within the bound of the X probes. A DISPLAY left over from a server that has gone names none.
bool UsableDisplayIsNamed();

// The display is on this machine: any Wayland display, or an X display named ":N" or "unix:N".
// An X display on another host ("host:10.0") is not.
bool DisplayIsLocal();

}  // namespace nimbrel::port
