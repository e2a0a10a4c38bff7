/*
 * Keeps a map from each window's handle to what the compositor has said of it. The setters write
 * only into windows already added, so an event for a handle never added, or already removed, is
 * dropped. A counter stamps a window each time it turns active, and Active picks, among complete
 * windows that are active, the one with the highest stamp.
 */
#include "PlasmaWindowTable.h"

#include <plasma-window-management-client.h>

#include <algorithm>

#include "Utf8Text.h"
#include "X11Title.h"

namespace nimbrel::port {

namespace {

constexpr std::uint32_t kActiveState = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;

}  // namespace

void PlasmaWindowTable::Add(Key window) {
    // try_emplace leaves an existing entry untouched, so a repeated announcement keeps what was
    // already told of the window.
    _windows.try_emplace(window);
}

void PlasmaWindowTable::Remove(Key window) {
    _windows.erase(window);
}

PlasmaWindow* PlasmaWindowTable::Find(Key window) {
    auto found = _windows.find(window);
    return found == _windows.end() ? nullptr : &found->second;
}

void PlasmaWindowTable::SetTitle(Key window, std::string_view title) {
    if (PlasmaWindow* entry = Find(window)) {
        entry->title = CutAtUtf8Boundary(ValidUtf8(title), kMaximumTitleBytes);
    }
}

void PlasmaWindowTable::SetAppId(Key window, std::string_view appId) {
    if (PlasmaWindow* entry = Find(window)) {
        entry->appId = ValidUtf8(appId);
    }
}

void PlasmaWindowTable::SetProcessId(Key window, std::uint32_t processId) {
    if (PlasmaWindow* entry = Find(window)) {
        // A value past pid_t's range names no process.
        entry->processId = processId <= 0x7fffffff ? static_cast<pid_t>(processId) : 0;
    }
}

void PlasmaWindowTable::SetState(Key window, std::uint32_t state) {
    PlasmaWindow* entry = Find(window);
    if (entry == nullptr) {
        return;
    }
    // Only a change from inactive to active takes a new stamp: with A stamped 1 and B stamped 2, A
    // being told active again keeps 1, so B stays the answer.
    if ((state & kActiveState) != 0 && (entry->state & kActiveState) == 0) {
        entry->activatedAt = ++_activations;
    }
    entry->state = state;
}

void PlasmaWindowTable::SetComplete(Key window) {
    if (PlasmaWindow* entry = Find(window)) {
        entry->complete = true;
    }
}

bool PlasmaWindowTable::AnyIncomplete() const {
    return std::any_of(_windows.begin(), _windows.end(),
                       [](const auto& entry) { return !entry.second.complete; });
}

std::optional<PlasmaWindow> PlasmaWindowTable::Active() const {
    const PlasmaWindow* active = nullptr;
    for (const auto& [key, window] : _windows) {
        bool candidate = window.complete && (window.state & kActiveState) != 0;
        if (candidate && (active == nullptr || window.activatedAt > active->activatedAt)) {
            active = &window;
        }
    }
    // A copy is returned, so it stays valid after later events change or remove the entry.
    return active ? std::optional(*active) : std::nullopt;
}

}  // namespace nimbrel::port
