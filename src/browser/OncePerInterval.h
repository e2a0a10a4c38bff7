#pragma once

// Lets a recurring event through at most once per interval: a warning about a state that may last
// for hours says so once a minute, not once a request. Not synchronised: callers serialise.

#include <chrono>
#include <optional>

namespace nimbrel::browser {

class OncePerInterval {
  public:
    using Clock = std::chrono::steady_clock;

    explicit OncePerInterval(Clock::duration interval) : _interval(interval) {}

    // True the first time, then again once `interval` has passed since the last true.
    bool Pass(Clock::time_point now);

  private:
    const Clock::duration _interval;
    std::optional<Clock::time_point> _lastPassed;
};

}  // namespace nimbrel::browser
