#pragma once

// Whether the process runs inside a graphical session, told by the display its environment names.
// The answer where the login manager knows nothing of the process's session.
//
// Both checks connect to a display, which costs up to the desktop's bound where it does not
// answer; the answer is remembered for a second for the same environment, so that the several
// calls of one request and a burst of requests connect once.

namespace nimbrel::port {

// WAYLAND_DISPLAY names a compositor's socket that accepts a connection, or DISPLAY names an X
// server that does, each within the bound of the desktop probes. A display left over from a
// compositor or a server that has gone names none.
bool UsableDisplayIsNamed();

// The usable display is on this machine: a Wayland display, or an X display named ":N" or
// "unix:N". An X display on another host ("host:10.0") is not.
bool DisplayIsLocal();

}  // namespace nimbrel::port
