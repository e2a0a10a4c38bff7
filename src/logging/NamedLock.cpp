/*
 * Times how long a NamedLockGuard waits for its lock and then holds it, using a replaceable
 * monotonic clock. Either time is reported as a trace record when it exceeds the matching
 * process-wide threshold. The thresholds and the clock are atomics, so tests can change them while
 * other threads take locks, and each acquisition and release reads their current values.
 */
#include "logging/NamedLock.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "logging/Logger.h"

namespace nimbrel::logging {

namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;
constexpr const char* kSource = "Locking";

std::int64_t SteadyClockNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<std::int64_t> lockWaitWarningThreshold{kDefaultLockWarningThreshold};
std::atomic<std::int64_t> lockHoldWarningThreshold{kDefaultLockWarningThreshold};
// Now loads the pointer on every call, so a swap takes effect at the next measurement, even
// partway through a guard's hold.
std::atomic<MonotonicClock> monotonicClock{&SteadyClockNanoseconds};

std::int64_t Now() {
    return monotonicClock.load()();
}

// Only a diagnostic: failing to report must not leave a lock taken or unwind a destructor.
void ReportSlowLock(const std::string& what, std::int64_t threshold, const char* measured,
                    std::int64_t milliseconds, const std::string& caller,
                    const std::string& lockName) noexcept {
    try {
        // With threshold 1000 and a 1500 ms wait, the text starts "Waiting for lock took longer
        // than 1000 ms. Waited for: 1500 ms." and then names the caller and the lock.
        LogTrace(kSource, what + std::to_string(threshold) + " ms. " + measured +
                              std::to_string(milliseconds) + " ms. Calling function: " + caller +
                              ". Variable name: " + lockName);
    } catch (...) {
    }
}

}  // namespace

std::int64_t LockWaitWarningThreshold() {
    return lockWaitWarningThreshold.load();
}

std::int64_t LockHoldWarningThreshold() {
    return lockHoldWarningThreshold.load();
}

void SetLockWaitWarningThreshold(std::int64_t milliseconds) {
    lockWaitWarningThreshold.exchange(milliseconds);
}

void SetLockHoldWarningThreshold(std::int64_t milliseconds) {
    lockHoldWarningThreshold.exchange(milliseconds);
}

void SetMonotonicClock(MonotonicClock clock) {
    // Passing nullptr restores the steady clock, so Now never calls through a null pointer.
    monotonicClock.exchange(clock != nullptr ? clock : &SteadyClockNanoseconds);
}

NamedLock::NamedLock(std::string name) : _name(std::move(name)) {}

NamedLockGuard::NamedLockGuard(std::string caller, NamedLock& lock)
    : _lock(lock), _caller(std::move(caller)), _lockName(lock.Name()) {
    const std::int64_t requestedAt = Now();
    _lock._mutex.lock();
    _acquiredAt = Now();
    // Integer division truncates, so 1,999,999 ns counts as 1 ms; only a wait strictly above the
    // threshold is reported.
    const std::int64_t waited = (_acquiredAt - requestedAt) / kNanosecondsPerMillisecond;
    const std::int64_t threshold = LockWaitWarningThreshold();
    if (waited > threshold) {
        ReportSlowLock("Waiting for lock took longer than ", threshold, "Waited for: ", waited,
                       _caller, _lockName);
    }
}

NamedLockGuard::~NamedLockGuard() {
    // The lock is released before the report, so the report's own logging neither counts as held
    // time nor keeps other threads waiting.
    _lock._mutex.unlock();
    const std::int64_t held = (Now() - _acquiredAt) / kNanosecondsPerMillisecond;
    const std::int64_t threshold = LockHoldWarningThreshold();
    if (held > threshold) {
        ReportSlowLock("Lock held for more than ", threshold, "Locking time: ", held, _caller,
                       _lockName);
    }
}

}  // namespace nimbrel::logging
