#pragma once

#include <string>
#include <vector>

namespace nimbrel::testing {

// Runs `python3 -c script arguments...` and waits for it; true when it exited with status 0.
// Fixtures written by Python's own libraries keep the tests independent of the code under test.
bool RunPython(const std::string& script, const std::vector<std::string>& arguments);

}  // namespace nimbrel::testing
