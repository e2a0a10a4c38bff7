/*
 * Connects a socket within a deadline and hands it back in blocking mode. ConnectUnixSocket builds
 * the Unix address, opens a non-blocking socket and calls ConnectBefore. ConnectBefore waits for
 * writability through WaitForEvents and then reads the outcome from SO_ERROR.
 */
#include "BoundedConnect.h"

#include <fcntl.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "PollDeadline.h"

namespace nimbrel::port {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int ConnectBefore(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
    if (connect(fd, address, length) != 0) {
        // EINTR is handled like EINPROGRESS: the connection goes on in the background, and its
        // result is read through SO_ERROR below.
        if (errno != EINPROGRESS && errno != EINTR) {
            // A local listener whose queue is full refuses at once instead of letting us wait.
            return errno == EAGAIN ? ETIMEDOUT : errno;
        }
        if (int waited = WaitForEvents(fd, POLLOUT, deadline); waited != 0) {
            return waited;
        }
        // Writability only says that the attempt ended; SO_ERROR holds whether it succeeded.
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
            return errno;
        }
        if (error != 0) {
            return error;
        }
    }
    // This is also reached on an immediate success, so the caller gets a blocking socket either
    // way.
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : errno;
}

std::optional<UniqueFd> ConnectUnixSocket(const std::string& path, Clock::time_point deadline,
                                          int& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path of sizeof sun_path bytes or more is refused, so the zeroed address always keeps a
    // terminating zero byte, which the length passed below counts.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = ENAMETOOLONG;
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        error = errno;
        return std::nullopt;
    }
    error = ConnectBefore(fd.Get(), reinterpret_cast<const sockaddr*>(&address),
                          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1),
                          deadline);
    if (error != 0) {
        return std::nullopt;
    }
    return fd;
}

}  // namespace nimbrel::port
