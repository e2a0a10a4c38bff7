#include "probes/RepeatedReasonFilter.h"

namespace nimbrel::probes {

bool RepeatedReasonFilter::Pass(const std::string& reason) {
    std::lock_guard lock(_mutex);
    if (_lastPassed == reason) {
        return false;
    }
    _lastPassed = reason;
    return true;
}

void RepeatedReasonFilter::Forget() {
    std::lock_guard lock(_mutex);
    _lastPassed.reset();
}

}  // namespace nimbrel::probes
