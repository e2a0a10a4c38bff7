#pragma once

// What is left of a deadline as poll(2) takes it: whole milliseconds, rounded up so that a wait
// never ends just before the deadline and has to be repeated with 0.

#include <chrono>
#include <climits>

namespace nimbrel::port {

inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace nimbrel::port
