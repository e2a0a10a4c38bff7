#pragma once

#include <memory>

#include "port/CoreFoundation.h"

namespace nimbrel::testing {

struct Releaser {
    void operator()(CFTypeRef object) const { CFRelease(object); }
};

// A Core Foundation object that the test owns: released when it goes out of scope.
using Held = std::unique_ptr<const void, Releaser>;

}  // namespace nimbrel::testing
