#pragma once

// The short name of a user, from the user database.

#include <sys/types.h>

#include <optional>
#include <string>

namespace nimbrel::port {

// Nothing when the user has no entry.
std::optional<std::string> UserNameOf(uid_t user);

}  // namespace nimbrel::port
