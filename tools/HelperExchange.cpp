/*
 * Makes one client exchange over a Unix stream socket under a single deadline. Exchange opens the
 * socket and caps how long connect may block with the send timeout. It then connects, notes the
 * peer's user, sends the request once and reads until the helper closes the stream, turning each
 * step's failure into an Outcome. ScopedDescriptor closes the socket on every return path.
 */
#include "HelperExchange.h"

#include <errno.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "port/Socket.h"
#include "service/SocketAddress.h"

namespace nimbrel::query {

namespace {

using Clock = std::chrono::steady_clock;

class ScopedDescriptor {
  public:
    // Takes ownership of the descriptor; a negative value, as from a failed socket(), is not
    // closed.
    explicit ScopedDescriptor(int descriptor) : _descriptor(descriptor) {}
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    ~ScopedDescriptor() {
        if (_descriptor >= 0) {
            close(_descriptor);
        }
    }
    int get() const { return _descriptor; }

  private:
    const int _descriptor;
};

std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    // Clamped at zero, so once the deadline has passed, poll does not wait and connect gets the
    // shortest limit.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

Outcome ConnectFailure(int error) {
    // Maps a connect errno to a missing path or folder, a socket nobody listens on, missing
    // rights, a wait cut short by the send limit, or anything else.
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return Outcome::NoSocketFile;
        case ECONNREFUSED:
            return Outcome::NothingListens;
        case EACCES:
        case EPERM:
            return Outcome::ConnectionForbidden;
        case EAGAIN:
        case EINPROGRESS:
            return Outcome::NotAccepting;
        default:
            return Outcome::ConnectFailed;
    }
}

// A full listening queue makes connect wait; the send time limit bounds that wait.
bool LimitConnectWait(int socket, std::chrono::milliseconds wait) {
    timeval limit{};
    // Example: 2500 ms gives 2 s and 500000 us.
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(wait.count() % 1000 * 1000);
    if (limit.tv_sec == 0 && limit.tv_usec == 0) {
        limit.tv_usec = 1000;  // zero would mean no limit at all
    }
    return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// Reads until the helper ends the stream; nothing when the deadline passed first. A reset (the
// helper closed with the request unread) ends the stream like a close.
std::optional<std::string> ReadToEnd(int socket, Clock::time_point deadline) {
    std::string answer;
    char buffer[65536];
    for (;;) {
        pollfd waiting{socket, POLLIN, 0};
        // The remaining time is recomputed on every turn, so retries after signals do not stretch
        // the deadline.
        const int ready = poll(&waiting, 1, static_cast<int>(Remaining(deadline).count()));
        if (ready == 0) {
            return std::nullopt;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A poll failure other than an interruption ends the read with whatever has arrived.
            return answer;
        }
        const ssize_t count = read(socket, buffer, sizeof buffer);
        if (count > 0) {
            answer.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return answer;
        }
    }
}

std::optional<uid_t> PeerUser(int socket) {
    uid_t user = 0;
    gid_t group = 0;
    if (getpeereid(socket, &user, &group) != 0) {
        return std::nullopt;
    }
    return user;
}

}  // namespace

ExchangeResult Exchange(const std::string& path, const std::string& request,
                        double timeoutSeconds) {
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    ExchangeResult result;
    ScopedDescriptor connection(socket(AF_UNIX, SOCK_STREAM, 0));
    // On these failures, outcome keeps its default ConnectFailed and error holds errno.
    if (connection.get() < 0 || !LimitConnectWait(connection.get(), Remaining(deadline))) {
        result.error = errno;
        return result;
    }
    const sockaddr_un address = service::MakeSocketAddress(path);
    if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        result.error = errno;
        result.outcome = ConnectFailure(result.error);
        return result;
    }
    result.helperUser = PeerUser(connection.get());
    // A helper that refuses this user may close before the request is written: the send then
    // fails, and the read below sees the end of the stream.
    (void)send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL);
    // The send above passes MSG_NOSIGNAL, so a peer that already closed gives an error return
    // rather than a SIGPIPE that would end the client; its result is not needed, since this read
    // decides the outcome.
    std::optional<std::string> answer = ReadToEnd(connection.get(), deadline);
    // nullopt means the deadline passed; an empty string means the stream ended with nothing
    // written.
    if (!answer) {
        result.outcome = Outcome::TimedOut;
    } else if (answer->empty()) {
        result.outcome = Outcome::ClosedWithoutAnswer;
    } else {
        result.outcome = Outcome::Answered;
        result.answer = std::move(*answer);
    }
    return result;
}

}  // namespace nimbrel::query
