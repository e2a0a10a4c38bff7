#pragma once

#include "service/WaitNotice.h"

namespace nimbrel::service {

// A WaitNotice that counts how often the server was told.
struct CountedWaitNotice {
    WaitNotice Notice() {
        return {[](void* context) { ++static_cast<CountedWaitNotice*>(context)->told; }, this};
    }

    int told = 0;
};

}  // namespace nimbrel::service
