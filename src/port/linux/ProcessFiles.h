#pragma once

// What /proc tells of another process: its executable and its command name.

#include <sys/types.h>

#include <optional>
#include <string>

namespace nimbrel::port {

// The path of the process's executable, without the " (deleted)" the kernel appends once the file
// was replaced; nothing when the link cannot be read, and then `error` says why. Another user's
// link is closed to a process without privileges.
std::optional<std::string> ReadExecutableLink(pid_t pid, int& error);

// The process's command name (at most 15 bytes, the executable's name unless the process changed
// it); readable for every user's processes.
std::optional<std::string> ReadCommandName(pid_t pid);

}  // namespace nimbrel::port
