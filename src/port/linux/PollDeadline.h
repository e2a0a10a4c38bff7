#pragma once

// What is left of a deadline as poll(2) takes it: whole milliseconds, rounded up so that a wait
// never ends just before the deadline and has to be repeated with 0.

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace nimbrel::port {

inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// 0 once the descriptor is ready for the events, else ETIMEDOUT or the error of poll.
inline int WaitForEvents(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        int ready = poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) {
            return 0;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace nimbrel::port
