/*
 * Identifies the process serving a Wayland display. It connects to the display socket within the
 * deadline, asks the kernel for the peer's credentials, names the process from its command name
 * and picks its IPC socket. RecentCompositor puts a short-lived memo in front of that lookup,
 * keyed on every WaylandDisplay field that the lookup reads.
 */
#include "WaylandCompositor.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include "BoundedConnect.h"
#include "ErrnoText.h"
#include "ProcessFiles.h"
#include "RememberedAnswer.h"
#include "WaylandConnection.h"

namespace nimbrel::port {

namespace {

constexpr std::chrono::seconds kLookupLifetime{1};

bool IsSocket(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The compositor made its display socket and its IPC socket in its runtime directory: the display
// socket's own directory, whatever name or link led to it.
std::string IpcSocket(const WaylandDisplay& display, const ucred& peer) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so directory is empty and
    // SWAYSOCK's path is used instead. For example, "/run/user/1000/wayland-1" gives
    // "/run/user/1000/".
    std::string directory = display.socketPath.substr(0, display.socketPath.rfind('/') + 1);
    std::string own = directory + "sway-ipc." + std::to_string(peer.uid) + "." +
                      std::to_string(peer.pid) + ".sock";
    if (!directory.empty() && IsSocket(own)) {
        return own;
    }
    return display.swaySocket;
}

}  // namespace

CompositorLookup FindCompositor(const WaylandDisplay& display,
                                std::chrono::steady_clock::time_point deadline) {
    if (display.socketPath.empty()) {
        return {std::nullopt, display.failure};
    }
    int error = 0;
    std::optional<UniqueFd> fd = ConnectUnixSocket(display.socketPath, deadline, error);
    if (!fd) {
        return {std::nullopt, WaylandConnectFailureText(display.socketPath, error)};
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd->Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return {std::nullopt, "The Wayland compositor at " + display.socketPath +
                                  " cannot be told: " + ErrnoText(errno)};
    }
    WaylandCompositor compositor;
    compositor.processId = peer.pid;
    // 0 for a compositor in another process namespace: its files are not ours to read.
    std::optional<std::string> name =
        peer.pid > 0 ? ReadCommandName(peer.pid) : std::optional<std::string>();
    // A name that cannot be read becomes, for pid 4242, "of process 4242".
    compositor.name = name ? *name : "of process " + std::to_string(peer.pid);
    compositor.ipcSocket = IpcSocket(display, peer);
    return {std::move(compositor), {}};
}

CompositorLookup RecentCompositor(const WaylandDisplay& display,
                                  std::chrono::steady_clock::time_point deadline) {
    // Made once and never destroyed, since nothing deletes it; every later call shares the same
    // memo.
    static auto& remembered = *new RememberedAnswer<std::string, CompositorLookup>(kLookupLifetime);
    // The NUL separators keep the field boundaries, so two displays whose fields only split
    // differently cannot share an answer.
    std::string question = display.socketPath + '\0' + display.failure + '\0' + display.swaySocket;
    return remembered.Get(question, [&] { return FindCompositor(display, deadline); });
}

}  // namespace nimbrel::port
