#pragma once

// Holds one Core Foundation reference and releases it when the holder goes, unless it is null.
//
//     ScopedCFRef key(CFStringCreateWithCString(...));        // ScopedCFRef<CFStringRef>
//     ScopedCFRef<CFTypeRef> value;  value.reset(copied);

#include <cstddef>
#include <utility>

#include "port/CFBase.h"

namespace nimbrel::platform {

template <typename Ref = CFTypeRef>
class ScopedCFRef {
  public:
    ScopedCFRef() = default;
    explicit ScopedCFRef(Ref reference) : _reference(reference) {}
    ~ScopedCFRef() { reset(); }

    ScopedCFRef(const ScopedCFRef&) = delete;
    ScopedCFRef& operator=(const ScopedCFRef&) = delete;
    ScopedCFRef(ScopedCFRef&& other) noexcept : _reference(other.release()) {}
    ScopedCFRef& operator=(ScopedCFRef&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    Ref get() const { return _reference; }
    explicit operator bool() const { return _reference != nullptr; }

    // Releases the reference held so far and holds `reference` instead.
    void reset(Ref reference = nullptr) {
        Ref previous = std::exchange(_reference, reference);
        if (previous != nullptr) {
            CFRelease(previous);
        }
    }

    // Hands the reference to the caller, who releases it.
    [[nodiscard]] Ref release() { return std::exchange(_reference, nullptr); }

  private:
    Ref _reference = nullptr;
};

ScopedCFRef(std::nullptr_t)->ScopedCFRef<CFTypeRef>;

}  // namespace nimbrel::platform
