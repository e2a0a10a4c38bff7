#include "GraphicalSession.h"

#include <cstdlib>
#include <string_view>

namespace nimbrel::port {

namespace {

std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool DisplayIsNamed() {
    return !Variable("WAYLAND_DISPLAY").empty() || !Variable("DISPLAY").empty();
}

bool DisplayIsLocal() {
    std::string_view display = Variable("DISPLAY");
    return !Variable("WAYLAND_DISPLAY").empty() || display.starts_with(':') ||
           display.starts_with("unix:");
}

}  // namespace nimbrel::port
