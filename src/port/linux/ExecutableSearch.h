#pragma once

// Finding the file that a program name stands for, the way the shell and execvp do.

#include <optional>
#include <string>

namespace nimbrel::port {

// A regular file (after links) that this process may execute.
bool IsExecutableFile(const std::string& path);

// The first executable file of that name in a folder of PATH (the C library's default search path
// when PATH is not set). Empty PATH entries, which would mean the working folder, are skipped: what
// runs must not depend on where the caller happens to be.
std::optional<std::string> FindExecutableOnPath(const std::string& name);

}  // namespace nimbrel::port
