#pragma once

namespace nimbrel::service {

// The helper's start-up: logging, run mode, socket, then serving for ever. Returns only with the
// exit status of a start that could not go on.
int RunService(int argc, const char* const* argv);

}  // namespace nimbrel::service
