/*
 * Implements dates as immutable wrappers around an absolute time in seconds, compared exactly and
 * hashed as a double.
 */
#include "port/CFDate.h"

#include <chrono>
#include <functional>

#include "CFRuntime.h"

using nimbrel::port::kDateTypeID;

struct __CFDate final : __CFObject {
    explicit __CFDate(CFAbsoluteTime value) : __CFObject(kDateTypeID), time(value) {}

    bool Equals(const __CFObject& other) const override {
        return time == static_cast<const __CFDate&>(other).time;
    }
    CFHashCode Hash() const override { return std::hash<double>{}(time); }
    void Destroy() const override { delete this; }

    const CFAbsoluteTime time;
};

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    // Takes seconds since the system clock's epoch and shifts them by
    // kCFAbsoluteTimeIntervalSince1970 to the reference date that absolute times count from.
    std::chrono::duration<double> sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return sinceEpoch.count() - kCFAbsoluteTimeIntervalSince1970;
}

CFTypeID CFDateGetTypeID() {
    return kDateTypeID;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime time) {
    return new __CFDate(time);
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) {
    const __CFDate* object = nimbrel::port::Checked<const __CFDate>(date, kDateTypeID);
    // A rejected reference reads as time 0.
    return object == nullptr ? 0 : object->time;
}
