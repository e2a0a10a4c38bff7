/*
 * A busy flag and a condition variable hand out the turn: Begin waits until the flag is clear, and
 * End clears it and wakes one waiter.
 */
#include "ExclusiveTurn.h"

namespace nimbrel::port {

bool ExclusiveTurn::Begin(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(_mutex);
    if (!_free.wait_until(lock, deadline, [this] { return !_busy; })) {
        return false;
    }
    _busy = true;
    return true;
}

void ExclusiveTurn::End() {
    {
        std::lock_guard lock(_mutex);
        _busy = false;
    }
    _free.notify_one();
}

}  // namespace nimbrel::port
