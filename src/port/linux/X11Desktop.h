#pragma once

// What the window manager publishes about the desktop (EWMH) and what the server knows about the
// active window and its client, read over one turn of a connection in two pipelined rounds: the
// root window's properties, then everything about the window they name at once.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "X11Connection.h"

namespace nimbrel::port {

// What a connection has learnt of the server's atoms. The window manager's atoms are asked for
// only if they exist, which keeps us from adding atoms to the server; ones that do not exist yet
// are asked for again until they do (a window manager may start after us).
struct X11AtomCache {
    xcb_atom_t supportingWmCheck = XCB_NONE;
    xcb_atom_t activeWindow = XCB_NONE;
    xcb_atom_t wmPid = XCB_NONE;
    xcb_atom_t wmName = XCB_NONE;             // _NET_WM_NAME
    std::map<xcb_atom_t, std::string> names;  // of the property types met so far
};

struct X11TextProperty {
    std::string type;  // the type's name: "UTF8_STRING", "STRING", "COMPOUND_TEXT", ...
    std::string bytes;
};

struct X11ActiveWindow {
    xcb_window_t window = XCB_NONE;
    // The process of a local client: the X-Resource extension knows it for every local client;
    // _NET_WM_PID, which toolkits such as Xt and Tk leave out, is only the fallback.
    std::optional<pid_t> processId;
    std::string clientMachine;  // WM_CLIENT_MACHINE; empty when the client leaves it out
    std::string instanceName;   // WM_CLASS
    std::string className;
    std::optional<X11TextProperty> netWmName;  // at most titleBytes of each
    std::optional<X11TextProperty> wmName;
};

struct X11DesktopFailure {
    bool connectionFailed = false;  // else the desktop has no active window to tell of
    std::string text;
};

// The window that a live window manager names active. Nothing when no window manager ever ran, no
// window is active, the manager died (it may leave both root properties naming windows that are
// gone, and whose ids the server hands out again, so it counts as live only while its check window
// names itself), the window went meanwhile, or the connection failed; `failure` says which.
std::optional<X11ActiveWindow> ReadActiveWindow(X11Connection& connection, X11AtomCache& atoms,
                                                std::uint32_t titleBytes,
                                                X11Connection::Clock::time_point deadline,
                                                X11DesktopFailure& failure);

}  // namespace nimbrel::port
