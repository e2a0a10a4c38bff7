#pragma once

// The warnings and errors a probe logged, as "LEVEL,source,message"; the debug lines that the value
// readers write on the side are left out.

#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace nimbrel::testing {

inline std::vector<std::string> WarningsAndErrors(LogCapture& log) {
    std::vector<std::string> kept;
    for (std::string& message : log.NewMessages()) {
        if (message.starts_with("WARN,") || message.starts_with("ERROR,")) {
            kept.push_back(std::move(message));
        }
    }
    return kept;
}

}  // namespace nimbrel::testing
