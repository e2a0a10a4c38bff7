/*
 * Asks the compositor that RecentCompositor finds for the display about its focused window. A
 * compositor named kKWinName has its own reader. A compositor with an IPC socket is asked for its
 * window tree, and the tree is parsed for the focused view. Any other compositor gets an
 * explanatory failure that does not count as a connection failure. Reading the tree and parsing it
 * each count as failed connections when they go wrong.
 */
#include "CompositorFocus.h"

#include "KWinFocus.h"
#include "SwaySession.h"
#include "WaylandCompositor.h"

namespace nimbrel::port {

namespace {

std::string NotAvailableText(const std::string& compositor) {
    return "The foreground application is not available under the Wayland compositor " +
           compositor + ": it tells other programs nothing of its focused window";
}

CompositorFocus Unanswered(bool connectionFailed, std::string failure) {
    return {std::nullopt, false, connectionFailed, std::move(failure)};
}

}  // namespace

CompositorFocus ReadCompositorFocus(const WaylandDisplay& display,
                                    std::chrono::steady_clock::time_point deadline) {
    // No compositor found means it could not be reached.
    CompositorLookup lookup = RecentCompositor(display, deadline);
    if (!lookup.compositor) {
        return Unanswered(true, std::move(lookup.failure));
    }
    if (lookup.compositor->name == kKWinName) {
        return ReadKWinFocus(display, deadline);
    }
    // The compositor is known but offers no IPC socket. That is nothing to tell rather than a
    // failure to connect.
    if (lookup.compositor->ipcSocket.empty()) {
        return Unanswered(false, NotAvailableText(lookup.compositor->name));
    }
    std::string failure;
    std::optional<std::string> tree =
        SwaySession::Process().Tree(lookup.compositor->ipcSocket, deadline, failure);
    if (!tree) {
        return Unanswered(true, std::move(failure));
    }
    SwayTreeReading reading = ReadFocusedView(*tree);
    // A tree that cannot be parsed counts like an unreachable compositor. A well-formed tree is an
    // answer even when it holds no focused view.
    if (reading.malformed) {
        return Unanswered(true, std::move(reading.failure));
    }
    return {std::move(reading.view), true, false, std::move(reading.failure)};
}

// Only looks the compositor up; it sends no query about focus.
bool CompositorReachable(const WaylandDisplay& display,
                         std::chrono::steady_clock::time_point deadline, std::string& failure) {
    CompositorLookup lookup = RecentCompositor(display, deadline);
    if (!lookup.compositor) {
        failure = std::move(lookup.failure);
        return false;
    }
    return true;
}

}  // namespace nimbrel::port
