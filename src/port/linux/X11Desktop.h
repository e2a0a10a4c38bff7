#pragma once

// What the window manager publishes about the desktop (EWMH) and what the server knows about a
// window's client, read over one X11Connection. Every reader yields nothing both when the server
// has no such value and when the conversation broke; X11Connection::Failed tells the two apart.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>

#include "X11Connection.h"

namespace nimbrel::port {

struct X11DesktopAtoms {
    xcb_atom_t supportingWmCheck = XCB_NONE;
    xcb_atom_t activeWindow = XCB_NONE;
    xcb_atom_t wmPid = XCB_NONE;
    xcb_atom_t wmName = XCB_NONE;  // _NET_WM_NAME
    xcb_atom_t utf8String = XCB_NONE;
    xcb_atom_t compoundText = XCB_NONE;
};

// The atoms as far as the server knows them; XCB_NONE for the others. A window manager creates
// its atoms, and asking only for existing ones keeps us from adding atoms to the server.
X11DesktopAtoms InternDesktopAtoms(const X11Connection& connection);

// The window that a live window manager names active. Nothing when no window manager ever ran, no
// window is active or the manager died: it may leave both root properties naming windows that are
// gone (and whose ids the server hands out again), so it counts as live only while its check window
// names itself.
std::optional<xcb_window_t> LiveActiveWindow(const X11Connection& connection,
                                             const X11DesktopAtoms& atoms);

// The local process that created the window. The X-Resource extension knows it for every local
// client; _NET_WM_PID, which toolkits such as Xt and Tk leave out, is only the fallback.
std::optional<pid_t> WindowProcessId(const X11Connection& connection, const X11DesktopAtoms& atoms,
                                     xcb_window_t window);

struct X11TextProperty {
    xcb_atom_t type = XCB_NONE;
    std::string bytes;
};

// _NET_WM_NAME when the window has one, else WM_NAME; at most maximumBytes of it.
std::optional<X11TextProperty> WindowNameProperty(const X11Connection& connection,
                                                  const X11DesktopAtoms& atoms, xcb_window_t window,
                                                  std::uint32_t maximumBytes);

}  // namespace nimbrel::port
