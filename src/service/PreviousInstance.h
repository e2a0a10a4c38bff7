#pragma once

#include <string>

namespace nimbrel::service {

// Asks a helper that listens on `socketPath` to quit; best effort, never waits for it. False (after
// an error message) when the listener belongs to neither root nor this helper's user: the path is
// held by someone else, who is not told to quit and whose socket must not be taken over.
bool QuitPreviousInstance(const std::string& socketPath);

}  // namespace nimbrel::service
