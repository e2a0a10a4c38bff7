#pragma once

// A recursive mutex that knows the name of the variable it guards, taken through a guard that
// reports long waits and long holds (trace level, source "Locking").

#include <cstdint>
#include <mutex>
#include <string>

namespace nimbrel::logging {

class NamedLock {
  public:
    explicit NamedLock(std::string name);
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    const std::string& Name() const { return _name; }

  private:
    friend class NamedLockGuard;

    std::recursive_mutex _mutex;
    const std::string _name;
};

class NamedLockGuard {
  public:
    // Returns once the lock is held.
    NamedLockGuard(std::string caller, NamedLock& lock);
    ~NamedLockGuard();
    NamedLockGuard(const NamedLockGuard&) = delete;
    NamedLockGuard& operator=(const NamedLockGuard&) = delete;

  private:
    NamedLock& _lock;
    const std::string _caller;
    const std::string _lockName;
    std::int64_t _acquiredAt;  // nanoseconds of the monotonic clock
};

// Process-wide thresholds in milliseconds, read at every acquisition and release.
constexpr std::int64_t kDefaultLockWarningThreshold = 1000;
std::int64_t LockWaitWarningThreshold();
std::int64_t LockHoldWarningThreshold();
void SetLockWaitWarningThreshold(std::int64_t milliseconds);
void SetLockHoldWarningThreshold(std::int64_t milliseconds);

// Nanoseconds of a monotonic clock. Tests replace it to measure waits and holds without sleeping;
// nullptr restores the system's steady clock.
using MonotonicClock = std::int64_t (*)();
void SetMonotonicClock(MonotonicClock clock);

}  // namespace nimbrel::logging
