/*
 * Reads KWin's active window through the one window-management connection of the process, one
 * caller at a time. ActiveWindow takes the ExclusiveTurn before the deadline and ends it once
 * ActiveWindowOnTurn returns. ActiveWindowOnTurn reuses the kept connection, opening a new one
 * when needed, and updates the window table before it picks the active window.
 */
#include "KWinSession.h"

#include <utility>

namespace nimbrel::port {

namespace {

KWinFocus Failed(bool connectionFailed, std::string failure) {
    KWinFocus focus;
    focus.connectionFailed = connectionFailed;
    focus.failure = std::move(failure);
    return focus;
}

}  // namespace

KWinSession& KWinSession::Process() {
    static KWinSession& session = *new KWinSession;
    return session;
}

KWinFocus KWinSession::ActiveWindow(const std::string& socketPath, Clock::time_point deadline) {
    // A turn not taken in time is reported like a compositor that does not answer.
    if (!_turn.Begin(deadline)) {
        return Failed(true, WaylandNotAnsweringText(socketPath));
    }
    KWinFocus focus = ActiveWindowOnTurn(socketPath, deadline);
    _turn.End();
    return focus;
}

KWinFocus KWinSession::ActiveWindowOnTurn(const std::string& socketPath,
                                          Clock::time_point deadline) {
    // A kept connection to another socket, or one that has closed, is dropped so that a new one is
    // opened below.
    if (_management && (_management->SocketPath() != socketPath || !_management->StillOpen())) {
        _management.reset();
    }
    if (!_management) {
        PlasmaOpening opening = PlasmaWindowManagement::Open(socketPath, deadline);
        if (!opening.management) {
            // A failed open keeps nothing, so the next request tries again.
            return Failed(opening.connectionFailed, std::move(opening.failure));
        }
        _management = std::move(opening.management);
    }
    std::string failure;
    if (!_management->Update(deadline, failure)) {
        // A failed update drops the connection; the next call opens a fresh one.
        _management.reset();
        return Failed(true, std::move(failure));
    }
    KWinFocus focus;
    focus.answered = true;
    focus.window = _management->Windows().Active();
    if (!focus.window) {
        focus.failure = "The Wayland compositor at " + socketPath + " names no active window";
    }
    return focus;
}

}  // namespace nimbrel::port
