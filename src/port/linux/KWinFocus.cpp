#include "KWinFocus.h"

#include <utility>

#include "KWinSession.h"

namespace nimbrel::port {

CompositorFocus ReadKWinFocus(const WaylandDisplay& display,
                              std::chrono::steady_clock::time_point deadline) {
    KWinFocus focus = KWinSession::Process().ActiveWindow(display.socketPath, deadline);
    if (!focus.window) {
        return {std::nullopt, focus.answered, focus.connectionFailed, std::move(focus.failure)};
    }
    SwayFocusedView view;
    view.processId = focus.window->processId;
    view.appId = std::move(focus.window->appId);
    view.title = std::move(focus.window->title);
    // A Wayland client's process comes with its connection; only an X client can leave KWin
    // without one, and then the X server knows it (X-Resource). KWin does not name the X window.
    view.xwayland = view.processId == 0;
    return {std::move(view), true, false, {}};
}

}  // namespace nimbrel::port
