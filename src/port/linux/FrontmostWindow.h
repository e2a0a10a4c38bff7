#pragma once

// The window in front as one reading of the desktop found it: the owner that the workspace reports
// as the frontmost application and the window and title that the Accessibility calls report. The
// reading is kept for its thread while the running application made from it lives, so that one
// "get-fgapp" costs one turn on the X connection instead of one per call.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

#include "X11Desktop.h"

namespace nimbrel::port {

struct FrontmostWindow {
    std::string displayName;
    xcb_window_t window = XCB_NONE;
    pid_t processId = 0;     // 0 for a client of another host: it has no process here
    std::string clientHost;  // that host; empty for a local client
    std::string className;   // WM_CLASS: the instance name, else the class
    std::optional<X11TextProperty> netWmName;
    std::optional<X11TextProperty> wmName;
};

struct FrontmostReading {
    std::shared_ptr<const FrontmostWindow> window;
    // Without a window: whether the X connection failed (else the desktop has none to report).
    bool connectionFailed = false;
    std::string failure;
};

// Reads the desktop on a turn of the process's X connection, within kX11ConversationBound.
FrontmostReading ReadFrontmostWindow();

// The reading that the running application of this thread stands for, while it lives.
void KeepForThisThread(const std::shared_ptr<const FrontmostWindow>& window);
std::shared_ptr<const FrontmostWindow> KeptForThisThread();

}  // namespace nimbrel::port
