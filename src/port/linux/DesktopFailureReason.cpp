/*
 * Keeps one optional failure reason for each thread. The setter and the clearer replace it, and
 * NBWorkspaceCopyLastFailureReason returns it as a new CFString, or null while none is set.
 */
#include "DesktopFailureReason.h"

#include <optional>
#include <utility>

#include "CFRuntime.h"
#include "port/Workspace.h"

namespace nimbrel::port {

namespace {

thread_local std::optional<std::string> lastReason;

}  // namespace

void ClearDesktopFailureReason() {
    lastReason.reset();
}

void SetDesktopFailureReason(std::string reason) {
    lastReason = std::move(reason);
}

}  // namespace nimbrel::port

CFStringRef NBWorkspaceCopyLastFailureReason() {
    using nimbrel::port::lastReason;
    return lastReason ? nimbrel::port::CreateCFStringFromUTF8(*lastReason) : nullptr;
}
