#include "browser/OncePerInterval.h"

namespace nimbrel::browser {

bool OncePerInterval::Pass(Clock::time_point now) {
    if (_lastPassed && now - *_lastPassed < _interval) {
        return false;
    }
    _lastPassed = now;
    return true;
}

}  // namespace nimbrel::browser
