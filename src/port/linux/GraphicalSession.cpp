#include "GraphicalSession.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "X11Connection.h"
#include "X11Socket.h"

namespace nimbrel::port {

namespace {

std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Only the connection: a server that accepts it is there, even one too busy to answer at once.
bool X11ServerAccepts(std::string_view display) {
    std::optional<X11DisplayAddress> address = ParseX11Display(std::string(display));
    return address &&
           ConnectX11Socket(*address, std::chrono::steady_clock::now() + kX11ConversationBound)
               .has_value();
}

}  // namespace

bool UsableDisplayIsNamed() {
    std::string_view display = Variable("DISPLAY");
    return !Variable("WAYLAND_DISPLAY").empty() || (!display.empty() && X11ServerAccepts(display));
}

bool DisplayIsLocal() {
    std::string_view display = Variable("DISPLAY");
    return !Variable("WAYLAND_DISPLAY").empty() || display.starts_with(':') ||
           display.starts_with("unix:");
}

}  // namespace nimbrel::port
