/*
 * Counts admitted waiters under one mutex and refuses callers once the count reaches the limit.
 */
#include "browser/WaitingLine.h"

namespace nimbrel::browser {

Admission WaitingLine::Join() {
    std::lock_guard lock(_mutex);
    if (_waiting >= _places) {
        const bool first = !_refusing;
        _refusing = true;
        return {false, first};
    }
    ++_waiting;
    return {true, false};
}

void WaitingLine::Leave() {
    std::lock_guard lock(_mutex);
    // An extra Leave at zero is ignored rather than wrapping the unsigned count.
    if (_waiting > 0) {
        --_waiting;
    }
    if (_waiting == 0) {
        _refusing = false;
    }
}

}  // namespace nimbrel::browser
