/*
 * Answers whether the environment names a display that accepts a connection, and whether that
 * display is on this machine. RecentUsableDisplay keys a RememberedAnswer on WAYLAND_DISPLAY,
 * XDG_RUNTIME_DIR and DISPLAY, and on a miss FindUsableDisplay tries the compositor's socket first
 * and then the X server, both under one deadline.
 */
#include "GraphicalSession.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "BoundedConnect.h"
#include "DesktopChoice.h"
#include "RememberedAnswer.h"
#include "X11Connection.h"
#include "X11Socket.h"

namespace nimbrel::port {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kAnswerLifetime{1};

struct UsableDisplay {
    bool usable = false;
    bool local = false;
};

// An unset variable and an empty one read the same.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Only the connection: a compositor or a server that accepts it is there, even one too busy to
// answer at once.
bool CompositorAccepts(const std::string& waylandDisplay, const std::string& runtimeDirectory,
                       Clock::time_point deadline) {
    WaylandDisplay display = LocateWaylandDisplay(waylandDisplay, runtimeDirectory);
    int error = 0;
    return !display.socketPath.empty() &&
           ConnectUnixSocket(display.socketPath, deadline, error).has_value();
}

bool X11ServerAccepts(const std::string& display, Clock::time_point deadline) {
    std::optional<X11DisplayAddress> address = ParseX11Display(display);
    return address && ConnectX11Socket(*address, deadline).has_value();
}

UsableDisplay FindUsableDisplay(const std::string& waylandDisplay,
                                const std::string& runtimeDirectory,
                                const std::string& x11Display) {
    auto deadline = Clock::now() + kX11ConversationBound;
    if (!waylandDisplay.empty() && CompositorAccepts(waylandDisplay, runtimeDirectory, deadline)) {
        // A Wayland display that accepts counts as usable and local.
        return {true, true};
    }
    // Locality is decided from the name alone, even for a server that does not accept: ":0" and
    // "unix:1" are local, "host:10.0" is not.
    bool local = x11Display.starts_with(':') || x11Display.starts_with("unix:");
    return {!x11Display.empty() && X11ServerAccepts(x11Display, deadline), local};
}

UsableDisplay RecentUsableDisplay() {
    // Allocated and never destroyed, so it stays valid during static destruction.
    static auto& remembered = *new RememberedAnswer<std::string, UsableDisplay>(kAnswerLifetime);
    std::string waylandDisplay = Variable("WAYLAND_DISPLAY");
    std::string runtimeDirectory = Variable("XDG_RUNTIME_DIR");
    std::string x11Display = Variable("DISPLAY");
    // NUL separators keep the key unambiguous: "a" and "bc" cannot collide with "ab" and "c".
    return remembered.Get(waylandDisplay + '\0' + runtimeDirectory + '\0' + x11Display, [&] {
        return FindUsableDisplay(waylandDisplay, runtimeDirectory, x11Display);
    });
}

}  // namespace

bool UsableDisplayIsNamed() {
    return RecentUsableDisplay().usable;
}

bool DisplayIsLocal() {
    return RecentUsableDisplay().local;
}

}  // namespace nimbrel::port
