#pragma once

// Keeps a lasting cause from flooding the log: the reason for a failure is let through when it
// differs from the last one let through, and forgotten once a request meets no failure, so that a
// cause that goes away and comes back is named again. Safe to use from several threads at once.

#include <mutex>
#include <optional>
#include <string>

namespace nimbrel::probes {

class RepeatedReasonFilter {
  public:
    // True when the reason is to be logged.
    bool Pass(const std::string& reason);
    void Forget();

  private:
    std::mutex _mutex;
    std::optional<std::string> _lastPassed;  // guarded by _mutex
};

}  // namespace nimbrel::probes
