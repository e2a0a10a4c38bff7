#pragma once

// Whether the process runs inside a graphical session, told by the display its environment names.

namespace nimbrel::port {

// WAYLAND_DISPLAY or DISPLAY is set and not empty.
bool DisplayIsNamed();

// The display is on this machine: any Wayland display, or an X display named ":N" or "unix:N".
// An X display on another host ("host:10.0") is not.
bool DisplayIsLocal();

}  // namespace nimbrel::port
