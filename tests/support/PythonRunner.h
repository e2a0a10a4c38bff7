#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::testing {

// Runs `python3 -c script arguments...` and waits for it; true when it exited with status 0.
// Fixtures written by Python's own libraries keep the tests independent of the code under test.
bool RunPython(const std::string& script, const std::vector<std::string>& arguments);

// Starts `python3 -c script arguments...` with the given file actions (may be null); the caller
// waits for the returned process.
std::optional<pid_t> SpawnPython(const std::string& script,
                                 const std::vector<std::string>& arguments,
                                 const posix_spawn_file_actions_t* actions);

}  // namespace nimbrel::testing
