#pragma once

// The process's one connection to KWin's window-management interface: opened on first use, kept
// (the compositor then tells only what changed), and reopened once it failed, the compositor
// ended, or the display's socket is another. Callers take turns with it (ExclusiveTurn). A
// compositor that does not offer the interface to this program is asked again on the next
// request: it decides when a client connects, and a desktop entry installed meanwhile counts.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ExclusiveTurn.h"
#include "PlasmaWindowManagement.h"
#include "PlasmaWindowTable.h"

namespace nimbrel::port {

struct KWinFocus {
    std::optional<PlasmaWindow> window;  // the active window
    // Without a window: whether the compositor answered, and so names no active window.
    bool answered = false;
    // Without a window: whether the compositor could not be asked (not reached, no answer in
    // time, the connection broke); else it answered, or does not offer the interface.
    bool connectionFailed = false;
    std::string failure;
};

class KWinSession {
  public:
    using Clock = PlasmaWindowManagement::Clock;

    // The session of this process; never destroyed.
    static KWinSession& Process();

    // The active window of the compositor at the socket, asked before the deadline.
    KWinFocus ActiveWindow(const std::string& socketPath, Clock::time_point deadline);

  private:
    KWinFocus ActiveWindowOnTurn(const std::string& socketPath, Clock::time_point deadline);

    ExclusiveTurn _turn;
    std::unique_ptr<PlasmaWindowManagement> _management;  // used only by the turn's holder
};

}  // namespace nimbrel::port
