#pragma once

// The window in front as one reading of the desktop found it: the owner that the workspace reports
// as the frontmost application and the window and title that the Accessibility calls report. The
// reading is kept for its thread while the running application made from it lives, so that one
// "get-fgapp" costs one question to the desktop instead of one per call.
//
// The desktop is the one DesktopChoice names. In a Wayland session the compositor is asked first;
// the X server (Xwayland) only for a window of an X client, which it describes better (the
// process by X-Resource, titles in the X encodings), and when the compositor cannot be reached or
// does not answer.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

#include "X11Desktop.h"

namespace nimbrel::port {

struct FrontmostWindow {
    std::string displayName;         // of the X server that told of the window
    xcb_window_t window = XCB_NONE;  // XCB_NONE for a window that a compositor told of
    pid_t processId = 0;             // 0 for a client of another host: it has no process here
    std::string clientHost;          // that host; empty for a local client
    std::string className;           // WM_CLASS: the instance name, else the class
    std::optional<X11TextProperty> netWmName;
    std::optional<X11TextProperty> wmName;
    std::optional<std::string> title;  // the title a compositor gave, already UTF-8
};

struct FrontmostReading {
    std::shared_ptr<const FrontmostWindow> window;
    // Without a window: whether the desktop could not be asked (else it has none to report).
    bool connectionFailed = false;
    std::string failure;
};

// Reads the desktop within kX11ConversationBound.
FrontmostReading ReadFrontmostWindow();

// Whether the desktop can be asked at all: the compositor or the X server can be reached within
// kX11ConversationBound. `failure` says why not.
bool DesktopReachable(std::string& failure);

// The reading that the running application of this thread stands for, while it lives.
void KeepForThisThread(const std::shared_ptr<const FrontmostWindow>& window);
std::shared_ptr<const FrontmostWindow> KeptForThisThread();

}  // namespace nimbrel::port
