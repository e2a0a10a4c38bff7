#include "service/ConnectionTimeLimits.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <optional>

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/Socket.h"

namespace nimbrel::service {

namespace {

constexpr std::chrono::microseconds kReceiveTimeLimit{1'000'000};
constexpr std::chrono::microseconds kSendTimeLimit{1'000'000};

timeval ToTimeval(std::chrono::microseconds span) {
    return {static_cast<time_t>(span.count() / 1'000'000),
            static_cast<suseconds_t>(span.count() % 1'000'000)};
}

bool SetLimit(int socket, int option, std::chrono::microseconds span, const char* failure) {
    const timeval limit = ToTimeval(span);
    if (setsockopt(socket, SOL_SOCKET, option, &limit, sizeof limit) != 0) {
        logging::LogWarning(kConnectionSource, failure + platform::SystemErrorText(errno));
        return false;
    }
    return true;
}

bool WouldWait(ssize_t result) {
    return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

ssize_t ReceiveWithinLimit(int socket, char* buffer, std::size_t size,
                           const WaitNotice& beforeWaiting) {
    ssize_t result;
    do {
        result = recv(socket, buffer, size, MSG_DONTWAIT);
    } while (result < 0 && errno == EINTR);
    if (!WouldWait(result)) {
        return result;
    }
    beforeWaiting();
    // Without the limit a peer that never writes would hold this thread for ever; the read still
    // takes place (and fails after the limit, like any failed read) if the limit cannot be set.
    SetLimit(socket, SO_RCVTIMEO, kReceiveTimeLimit, "Failed to set receive timeout: ");
    return recv(socket, buffer, size, 0);
}

ssize_t SendWithinLimit(int socket, const std::string& text, const WaitNotice& beforeWaiting) {
    // The limit runs from the first send that could not take the whole text: an answer that fits
    // the socket's buffer never reads the clock.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::size_t written = 0;
    int flags = MSG_DONTWAIT;
    while (written < text.size()) {
        const ssize_t result = send(socket, text.data() + written, text.size() - written, flags);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
        } else if (result < 0 && errno != EINTR && !(flags != 0 && WouldWait(result))) {
            return -1;
        }
        if (written == text.size()) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!deadline) {
            deadline = now + kSendTimeLimit;
            beforeWaiting();
        }
        // The rest waits for the peer, never longer than what is left of the limit.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - now);
        if (left.count() <= 0) {
            errno = EAGAIN;
            return -1;
        }
        if (!SetLimit(socket, SO_SNDTIMEO, left, "Failed to set send timeout: ")) {
            return -1;
        }
        flags = 0;
    }
    return static_cast<ssize_t>(written);
}

}  // namespace nimbrel::service
