#pragma once

// A window's title as UTF-8 text, whatever encoding its client stored it in.

#include <xcb/xcb.h>

#include <cstddef>
#include <optional>
#include <string>

#include "X11Connection.h"
#include "X11Desktop.h"

namespace nimbrel::port {

// A client may store any amount of text in its title; the answer to the agent has to stay small.
constexpr std::size_t kMaximumTitleBytes = 4096;

// _NET_WM_NAME, else WM_NAME decoded by its type (UTF8_STRING, STRING as Latin-1, COMPOUND_TEXT),
// valid UTF-8 of at most kMaximumTitleBytes. Nothing when the window has no title in a known
// encoding or the conversation broke.
std::optional<std::string> ReadWindowTitle(const X11Connection& connection,
                                           const X11DesktopAtoms& atoms, xcb_window_t window);

}  // namespace nimbrel::port
