#pragma once

// KDE's window-management interface (org_kde_plasma_window_management) on a Wayland connection of
// its own. Once bound, the compositor tells of every window, and then of every change to them, on
// that connection; the table keeps what it told. KWin offers the interface only to the programs
// that a desktop entry names for it (X-KDE-Wayland-Interfaces), and to clients of its own user.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "PlasmaWindowTable.h"
#include "WaylandConnection.h"

struct org_kde_plasma_window;
struct org_kde_plasma_window_management;
struct wl_registry;

namespace nimbrel::port {

class PlasmaWindowManagement;

struct PlasmaOpening {
    std::unique_ptr<PlasmaWindowManagement> management;
    // Without it: whether the compositor could not be reached or did not answer (else it
    // answered, but does not offer the interface to this program).
    bool connectionFailed = false;
    std::string failure;
};

class PlasmaWindowManagement {
  public:
    using Clock = WaylandConnection::Clock;

    static PlasmaOpening Open(const std::string& socketPath, Clock::time_point deadline);
    ~PlasmaWindowManagement();
    PlasmaWindowManagement(const PlasmaWindowManagement&) = delete;
    PlasmaWindowManagement& operator=(const PlasmaWindowManagement&) = delete;

    const std::string& SocketPath() const { return _connection->SocketPath(); }
    bool StillOpen() const { return _connection->StillOpen(); }

    // Takes in what the compositor told since the last update, and asks about the windows it
    // told of until it has said all it has to say of each. False when it did not answer in time
    // or the connection broke; `failure` says why, and the connection is of no further use.
    bool Update(Clock::time_point deadline, std::string& failure);

    const PlasmaWindowTable& Windows() const { return _windows; }

  private:
    explicit PlasmaWindowManagement(std::unique_ptr<WaylandConnection> connection)
        : _connection(std::move(connection)) {}

    bool Bind(Clock::time_point deadline, std::string& failure, bool& connectionFailed);
    void Track(org_kde_plasma_window* window);
    void Forget(org_kde_plasma_window* window);

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
    static void Announced(void* data, org_kde_plasma_window_management* management,
                          std::uint32_t id);
    static void AnnouncedWithUuid(void* data, org_kde_plasma_window_management* management,
                                  std::uint32_t id, const char* uuid);
    static void Title(void* data, org_kde_plasma_window* window, const char* title);
    static void AppId(void* data, org_kde_plasma_window* window, const char* appId);
    static void State(void* data, org_kde_plasma_window* window, std::uint32_t flags);
    static void ProcessId(void* data, org_kde_plasma_window* window, std::uint32_t pid);
    static void InitialState(void* data, org_kde_plasma_window* window);
    static void Unmapped(void* data, org_kde_plasma_window* window);

    std::unique_ptr<WaylandConnection> _connection;
    std::uint32_t _globalName = 0;  // the interface's name in the registry; 0 while not offered
    std::uint32_t _offeredVersion = 0;
    org_kde_plasma_window_management* _management = nullptr;
    std::uint32_t _version = 0;
    std::set<org_kde_plasma_window*> _proxies;
    PlasmaWindowTable _windows;
};

}  // namespace nimbrel::port
