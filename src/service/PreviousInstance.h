#pragma once

#include <string>

namespace nimbrel::service {

// Asks a helper that listens on `socketPath` to quit; best effort, never waits for it.
void QuitPreviousInstance(const std::string& socketPath);

}  // namespace nimbrel::service
