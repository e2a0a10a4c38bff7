#pragma once

#include <string>

#include "port/AuditToken.h"

namespace nimbrel::platform {

// The text that log messages append after a failed system call: the system's description of the
// error number followed by " (" + number + ")".
std::string SystemErrorText(int errorNumber);

// The kernel's description of a failed kernel call followed by " (" + result + ")".
std::string MachErrorText(kern_return_t result);

}  // namespace nimbrel::platform
