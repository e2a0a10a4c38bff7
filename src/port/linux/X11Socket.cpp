/*
 * Connects a socket to an X display before a deadline and works out the authority address under
 * which its cookie is filed. A display with no host, or the host "unix", goes to the local socket:
 * the abstract name first, then the file. Any other host is resolved, and each address is tried in
 * turn on port 6000 plus the display number. Failures fill an X11SocketFailure whose `unanswered`
 * flag marks a timeout.
 */
#include "X11Socket.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BoundedConnect.h"
#include "ErrnoText.h"

namespace nimbrel::port {

namespace {

constexpr int kTcpPortBase = 6000;
constexpr const char* kLocalSocketPrefix = "/tmp/.X11-unix/X";

using Clock = std::chrono::steady_clock;

void Describe(int error, X11SocketFailure& failure) {
    // Only ETIMEDOUT counts as unanswered, which tells refusal and missing sockets apart from a
    // server that never responds.
    failure.unanswered = error == ETIMEDOUT;
    failure.text = ErrnoText(error);
}

UniqueFd NewSocket(int domain) {
    // Nonblocking and close-on-exec; when creation fails the callers report errno.
    return UniqueFd(socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

X11AuthorityAddress LocalAuthority() {
    return {FamilyLocal, LocalHostName()};
}

// Linux servers listen on an abstract socket as well as on the socket file; the file may be
// missing from a private /tmp while the abstract one is still reachable.
std::optional<UniqueFd> ConnectLocal(int display, Clock::time_point deadline,
                                     X11SocketFailure& failure) {
    std::string path = kLocalSocketPrefix + std::to_string(display);
    // Example: abstract ECONNREFUSED then file ENOENT reports ECONNREFUSED; abstract ECONNREFUSED
    // then file EACCES reports EACCES.
    int firstError = 0;
    for (bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The abstract name is the same path after a leading zero byte, which the zero-initialised
        // sun_path already holds.
        std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        // The file name counts its terminating zero; the abstract name counts its leading one.
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        UniqueFd fd = NewSocket(AF_UNIX);
        int error = fd.Valid()
                        ? ConnectBefore(fd.Get(), reinterpret_cast<const sockaddr*>(&address),
                                        length, deadline)
                        : errno;
        if (error == 0) {
            return fd;
        }
        // A missing socket file says less than what the abstract socket said.
        if (abstract || error == ENOENT) {
            firstError = firstError != 0 ? firstError : error;
        } else {
            firstError = error;
        }
    }
    Describe(firstError, failure);
    return std::nullopt;
}

// Gives the family and address bytes of the connected peer; any 127.x.x.x address, plain or mapped
// into IPv6, and the IPv6 loopback become the local host name. When getpeername fails the address
// is empty.
X11AuthorityAddress TcpAuthority(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return {};
    }
    if (peer.ss_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&address)) {
            return LocalAuthority();
        }
        if (!IN6_IS_ADDR_V4MAPPED(&address)) {
            return {FamilyInternet6, std::string(reinterpret_cast<const char*>(&address), 16)};
        }
        // A v4-mapped address keeps its IPv4 bytes in the last four, after ::ffff:.
        const char* v4 = reinterpret_cast<const char*>(&address) + 12;
        return static_cast<unsigned char>(v4[0]) == 127
                   ? LocalAuthority()
                   : X11AuthorityAddress{FamilyInternet, std::string(v4, 4)};
    }
    const auto& address = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    const char* v4 = reinterpret_cast<const char*>(&address);
    // A cookie for the loopback address is filed under the machine's own name, as for a local
    // socket.
    if (static_cast<unsigned char>(v4[0]) == 127) {
        return LocalAuthority();
    }
    return {FamilyInternet, std::string(v4, 4)};
}

struct AddressInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

std::optional<X11Socket> ConnectTcp(const X11DisplayAddress& address, Clock::time_point deadline,
                                    X11SocketFailure& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Display 2 gives port 6002.
    std::string port = std::to_string(kTcpPortBase + address.display);
    if (int status = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); status != 0) {
        failure.text = gai_strerror(status);
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, AddressInfoDeleter> list(found);
    // The error of the last address tried is reported; EHOSTUNREACH stands when the list had no
    // entry.
    int error = EHOSTUNREACH;
    for (addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        UniqueFd fd = NewSocket(entry->ai_family);
        error = fd.Valid() ? ConnectBefore(fd.Get(), entry->ai_addr, entry->ai_addrlen, deadline)
                           : errno;
        if (error == 0) {
            int on = 1;
            // Turns off Nagle's algorithm for the small X requests; a failure of this call is
            // ignored.
            setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            X11AuthorityAddress authority = TcpAuthority(fd.Get());
            return X11Socket{std::move(fd), std::move(authority)};
        }
    }
    Describe(error, failure);
    return std::nullopt;
}

}  // namespace

std::string LocalHostName() {
    // The buffer is zeroed and gethostname is given one byte less than its size, so the name stays
    // terminated even when it is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::optional<X11DisplayAddress> ParseX11Display(const std::string& name) {
    // Empty or unparsable names give nothing; the host string xcb allocates is copied and then
    // freed by hostHolder.
    char* host = nullptr;
    X11DisplayAddress address;
    if (name.empty() ||
        xcb_parse_display(name.c_str(), &host, &address.display, &address.screen) == 0) {
        return std::nullopt;
    }
    std::unique_ptr<char, decltype(&std::free)> hostHolder(host, &std::free);
    address.host = host;
    return address;
}

std::optional<X11Socket> ConnectX11Socket(const X11DisplayAddress& address,
                                          Clock::time_point deadline, X11SocketFailure& failure) {
    if (address.host.empty() || address.host == "unix") {
        std::optional<UniqueFd> fd = ConnectLocal(address.display, deadline, failure);
        if (!fd) {
            return std::nullopt;
        }
        return X11Socket{std::move(*fd), LocalAuthority()};
    }
    return ConnectTcp(address, deadline, failure);
}

std::optional<X11Socket> ConnectX11Socket(const X11DisplayAddress& address,
                                          Clock::time_point deadline) {
    // For callers that do not need the reason, which is dropped.
    X11SocketFailure failure;
    return ConnectX11Socket(address, deadline, failure);
}

}  // namespace nimbrel::port
