/*
 * Connects to KWin's org_kde_plasma_window_management interface over Wayland and keeps a table of
 * its windows current. Open connects first. Bind then reads the registry in one roundtrip and
 * binds the interface at the offered version, capped at kHighestVersion and refused below
 * kLowestVersion. Each window the interface announces becomes a proxy that Track records in
 * _proxies and _windows and listens to. Update runs roundtrips until no window lacks its initial
 * state, while the callbacks write titles, app ids, states and process ids into the table and
 * forget unmapped windows. The destructor destroys each proxy still held, then the interface
 * object.
 */
#include "PlasmaWindowManagement.h"

#include <plasma-window-management-client.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "ProcessFiles.h"

namespace nimbrel::port {

namespace {

// initial_state, which says that the compositor told all it had to say of a window, came with 4;
// the uuid forms of the window events with 13 (they replace the numeric ones, which KWin stops
// sending then); resource_name_changed with 16.
constexpr std::uint32_t kLowestVersion = 4;
constexpr std::uint32_t kUuidVersion = 13;
constexpr std::uint32_t kHighestVersion = 16;

// Fills the listener slots of events that are not needed, because libwayland calls whatever
// function sits in the slot of each event it delivers.
template <typename... Arguments>
void Ignore(void*, Arguments...) {}

std::string ThisExecutable() {
    int error = 0;
    std::optional<std::string> path = ReadExecutableLink(getpid(), error);
    // Used only in a message; when the executable's link cannot be read, the message says "this
    // program".
    return path ? *path : "this program";
}

std::string NotOfferedText(const std::string& socketPath) {
    return "The Wayland compositor at " + socketPath + " does not offer " +
           org_kde_plasma_window_management_interface.name + " to " + ThisExecutable() +
           " (KWin offers it to programs of its own user that an application entry names in "
           "X-KDE-Wayland-Interfaces)";
}

std::string TooOldText(const std::string& socketPath, std::uint32_t version) {
    return "The Wayland compositor at " + socketPath + " offers " +
           org_kde_plasma_window_management_interface.name + " version " + std::to_string(version) +
           "; " + std::to_string(kLowestVersion) + " or later is needed";
}

}  // namespace

PlasmaOpening PlasmaWindowManagement::Open(const std::string& socketPath,
                                           Clock::time_point deadline) {
    PlasmaOpening opening;
    std::unique_ptr<WaylandConnection> connection =
        WaylandConnection::Open(socketPath, deadline, opening.failure);
    if (!connection) {
        // No connection means the compositor could not be asked at all.
        opening.connectionFailed = true;
        return opening;
    }
    std::unique_ptr<PlasmaWindowManagement> management(
        new PlasmaWindowManagement(std::move(connection)));
    // When Bind fails, opening.management stays empty, and Bind has already set the failure and
    // connectionFailed.
    if (management->Bind(deadline, opening.failure, opening.connectionFailed)) {
        opening.management = std::move(management);
    }
    return opening;
}

PlasmaWindowManagement::~PlasmaWindowManagement() {
    for (org_kde_plasma_window* window : _proxies) {
        org_kde_plasma_window_destroy(window);
    }
    if (_management != nullptr) {
        org_kde_plasma_window_management_destroy(_management);
    }
}

bool PlasmaWindowManagement::Bind(Clock::time_point deadline, std::string& failure,
                                  bool& connectionFailed) {
    // Static, so the listener outlives every registry that points to it.
    static constexpr wl_registry_listener kRegistryListener{
        .global = Global,
        .global_remove = Ignore<wl_registry*, std::uint32_t>,
    };
    wl_registry* registry = wl_display_get_registry(_connection->Display());
    if (registry == nullptr) {
        connectionFailed = true;
        failure = "No registry from the Wayland compositor at " + SocketPath();
        return false;
    }
    wl_registry_add_listener(registry, &kRegistryListener, this);
    // During this one roundtrip the registry announces its globals, and Global records the
    // window-management name and version.
    bool answered = _connection->Roundtrip(deadline, failure);
    // The code treats a global name of 0 as "not announced".
    if (answered && _globalName != 0 && _offeredVersion >= kLowestVersion) {
        static constexpr org_kde_plasma_window_management_listener kListener{
            .show_desktop_changed = Ignore<org_kde_plasma_window_management*, std::uint32_t>,
            .window = Announced,
            .stacking_order_changed = Ignore<org_kde_plasma_window_management*, wl_array*>,
            .stacking_order_uuid_changed = Ignore<org_kde_plasma_window_management*, const char*>,
            .window_with_uuid = AnnouncedWithUuid,
        };
        // For example, an offer of 18 binds version 16 and an offer of 13 binds 13; an offer of 3
        // is not bound and leads to TooOldText.
        _version = std::min(_offeredVersion, kHighestVersion);
        _management = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
            registry, _globalName, &org_kde_plasma_window_management_interface, _version));
        org_kde_plasma_window_management_add_listener(_management, &kListener, this);
    }
    // The registry is no longer listened to: what it would tell later is of no use here.
    wl_registry_destroy(registry);
    // Only a failed roundtrip counts as a connection failure.
    if (!answered) {
        connectionFailed = true;
        return false;
    }
    if (_management == nullptr) {
        // A missing interface and one that is too old fail with connectionFailed left false, so
        // the caller treats the compositor as having answered.
        failure = _globalName == 0 ? NotOfferedText(SocketPath())
                                   : TooOldText(SocketPath(), _offeredVersion);
        return false;
    }
    return true;
}

bool PlasmaWindowManagement::Update(Clock::time_point deadline, std::string& failure) {
    // At least one roundtrip per call, so changes since the last call arrive. The loop goes on
    // while any window still lacks its initial state, and the deadline is checked before each
    // roundtrip.
    do {
        if (Clock::now() >= deadline) {
            failure = WaylandNotAnsweringText(SocketPath());
            return false;
        }
        if (!_connection->Roundtrip(deadline, failure)) {
            return false;
        }
    } while (_windows.AnyIncomplete());
    return true;
}

void PlasmaWindowManagement::Track(org_kde_plasma_window* window) {
    // One listener, shared by every window proxy; the table is reached through the data pointer.
    static constexpr org_kde_plasma_window_listener kListener{
        .title_changed = Title,
        .app_id_changed = AppId,
        .state_changed = State,
        .virtual_desktop_changed = Ignore<org_kde_plasma_window*, std::int32_t>,
        .themed_icon_name_changed = Ignore<org_kde_plasma_window*, const char*>,
        .unmapped = Unmapped,
        .initial_state = InitialState,
        .parent_window = Ignore<org_kde_plasma_window*, org_kde_plasma_window*>,
        .geometry = Ignore<org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t,
                           std::uint32_t>,
        .icon_changed = Ignore<org_kde_plasma_window*>,
        .pid_changed = ProcessId,
        .virtual_desktop_entered = Ignore<org_kde_plasma_window*, const char*>,
        .virtual_desktop_left = Ignore<org_kde_plasma_window*, const char*>,
        .application_menu = Ignore<org_kde_plasma_window*, const char*, const char*>,
        .activity_entered = Ignore<org_kde_plasma_window*, const char*>,
        .activity_left = Ignore<org_kde_plasma_window*, const char*>,
        .resource_name_changed = Ignore<org_kde_plasma_window*, const char*>,
    };
    // A null proxy is not tracked.
    if (window == nullptr) {
        return;
    }
    // _proxies holds the proxies so they can be destroyed later; _windows holds what the
    // compositor tells about each one.
    _proxies.insert(window);
    _windows.Add(window);
    org_kde_plasma_window_add_listener(window, &kListener, this);
}

void PlasmaWindowManagement::Forget(org_kde_plasma_window* window) {
    // Only a tracked proxy is removed and destroyed, so a second unmapped event for the same
    // window does nothing.
    if (_proxies.erase(window) != 0) {
        _windows.Remove(window);
        org_kde_plasma_window_destroy(window);
    }
}

void PlasmaWindowManagement::Global(void* data, wl_registry*, std::uint32_t name,
                                    const char* interface, std::uint32_t version) {
    auto* self = static_cast<PlasmaWindowManagement*>(data);
    // Only the window-management global matters; if it is announced more than once, the last
    // announcement wins.
    if (std::string_view(interface) == org_kde_plasma_window_management_interface.name) {
        self->_globalName = name;
        self->_offeredVersion = version;
    }
}

void PlasmaWindowManagement::Announced(void* data, org_kde_plasma_window_management* management,
                                       std::uint32_t id) {
    auto* self = static_cast<PlasmaWindowManagement*>(data);
    // From version 13 on, windows arrive through window_with_uuid, and ignoring the numeric event
    // keeps a window from being tracked twice.
    if (self->_version < kUuidVersion) {
        self->Track(org_kde_plasma_window_management_get_window(management, id));
    }
}

void PlasmaWindowManagement::AnnouncedWithUuid(void* data,
                                               org_kde_plasma_window_management* management,
                                               std::uint32_t, const char* uuid) {
    auto* self = static_cast<PlasmaWindowManagement*>(data);
    self->Track(org_kde_plasma_window_management_get_window_by_uuid(management, uuid));
}

void PlasmaWindowManagement::Title(void* data, org_kde_plasma_window* window, const char* title) {
    static_cast<PlasmaWindowManagement*>(data)->_windows.SetTitle(window, title);
}

void PlasmaWindowManagement::AppId(void* data, org_kde_plasma_window* window, const char* appId) {
    static_cast<PlasmaWindowManagement*>(data)->_windows.SetAppId(window, appId);
}

void PlasmaWindowManagement::State(void* data, org_kde_plasma_window* window, std::uint32_t flags) {
    static_cast<PlasmaWindowManagement*>(data)->_windows.SetState(window, flags);
}

void PlasmaWindowManagement::ProcessId(void* data, org_kde_plasma_window* window,
                                       std::uint32_t pid) {
    static_cast<PlasmaWindowManagement*>(data)->_windows.SetProcessId(window, pid);
}

void PlasmaWindowManagement::InitialState(void* data, org_kde_plasma_window* window) {
    // Marks the window complete; Update stops once every window is.
    static_cast<PlasmaWindowManagement*>(data)->_windows.SetComplete(window);
}

void PlasmaWindowManagement::Unmapped(void* data, org_kde_plasma_window* window) {
    // An unmapped window is forgotten and its proxy destroyed.
    static_cast<PlasmaWindowManagement*>(data)->Forget(window);
}

}  // namespace nimbrel::port
