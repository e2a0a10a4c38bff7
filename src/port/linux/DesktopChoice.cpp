/*
 * Decides whether to ask a Wayland compositor, an X server or neither, using the process
 * environment. logind's session type is a fallback when WAYLAND_DISPLAY is unset.
 * ProcessDesktopEnvironment gathers the variables and calls the type function only in that case.
 * ChooseDesktop then locates the Wayland socket by libwayland's rules. CurrentDesktopChoice runs
 * both, with the type remembered across calls.
 */
#include "DesktopChoice.h"

#include <chrono>
#include <cstdlib>

#include "LoginSession.h"
#include "RememberedAnswer.h"

namespace nimbrel::port {

namespace {

// libwayland's choice when WAYLAND_DISPLAY is unset.
constexpr const char* kDefaultWaylandDisplay = "wayland-0";
// How long a login session type is reused before logind is asked again.
constexpr std::chrono::seconds kLoginTypeLifetime{1};

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string RememberedLoginSessionType() {
    // One process-wide store with the constant key 0, so every caller shares the same remembered
    // type.
    static RememberedAnswer<int, std::string>& remembered =
        *new RememberedAnswer<int, std::string>(kLoginTypeLifetime);
    return remembered.Get(0, [] {
        std::optional<LoginSession> session = FindLoginSession(SystemLoginSessionCalls());
        // Without a login session the type is empty, so no Wayland display is assumed.
        return session ? session->type : std::string();
    });
}

}  // namespace

WaylandDisplay LocateWaylandDisplay(const std::string& name, const std::string& runtimeDirectory) {
    WaylandDisplay display;
    display.name = name;
    // For example, "/tmp/w" is itself the socket, and "wayland-1" with runtime directory
    // "/run/user/u" gives "/run/user/u/wayland-1".
    if (name.starts_with('/')) {
        display.socketPath = name;
    } else if (runtimeDirectory.empty()) {
        display.failure =
            "No socket for the Wayland display " + name + ": XDG_RUNTIME_DIR is not set";
    } else {
        display.socketPath = runtimeDirectory + "/" + name;
    }
    return display;
}

DesktopChoice ChooseDesktop(const DesktopEnvironment& environment) {
    DesktopChoice choice;
    choice.x11Display = environment.x11Display;
    // WAYLAND_DISPLAY wins. Only without it does a logind type of "wayland" imply the default
    // socket name. DISPLAY is copied either way.
    if (!environment.waylandDisplay.empty()) {
        choice.wayland =
            LocateWaylandDisplay(environment.waylandDisplay, environment.runtimeDirectory);
    } else if (environment.loginSessionType == "wayland") {
        choice.wayland = LocateWaylandDisplay(kDefaultWaylandDisplay, environment.runtimeDirectory);
    }
    if (choice.wayland) {
        // The sway socket is kept only when a Wayland display was chosen.
        choice.wayland->swaySocket = environment.swaySocket;
    }
    return choice;
}

DesktopEnvironment ProcessDesktopEnvironment(const std::function<std::string()>& loginSessionType) {
    DesktopEnvironment environment;
    environment.waylandDisplay = Variable("WAYLAND_DISPLAY");
    environment.runtimeDirectory = Variable("XDG_RUNTIME_DIR");
    environment.x11Display = Variable("DISPLAY");
    environment.swaySocket = Variable("SWAYSOCK");
    // logind is queried only when WAYLAND_DISPLAY is empty, which matches the condition
    // ChooseDesktop tests.
    if (environment.waylandDisplay.empty()) {
        environment.loginSessionType = loginSessionType();
    }
    return environment;
}

DesktopChoice CurrentDesktopChoice() {
    return ChooseDesktop(ProcessDesktopEnvironment(RememberedLoginSessionType));
}

}  // namespace nimbrel::port
