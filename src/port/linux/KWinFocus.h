#pragma once

// What KWin tells of its active window, in the form that every compositor's answer takes.

#include <chrono>
#include <string_view>

#include "CompositorFocus.h"
#include "DesktopChoice.h"

namespace nimbrel::port {

// KWin's command name, by which its family is told.
constexpr std::string_view kKWinName = "kwin_wayland";

CompositorFocus ReadKWinFocus(const WaylandDisplay& display,
                              std::chrono::steady_clock::time_point deadline);

}  // namespace nimbrel::port
