#pragma once

// The details of the login session the helper runs in, for "get-session-details". Every call asks
// the system afresh; nothing is cached.

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::probes {

// The user name of the current graphical session; nothing, without a message, outside one.
std::optional<std::string> GetSessionUserName();

// Always six values in SessionDetailField order. A value that cannot be determined stays empty and
// its reason is logged; the steps run in a fixed order, so without a session id nothing is filled
// and without a user name only the id is.
std::vector<std::string> GetCurrentSessionDetails();

}  // namespace nimbrel::probes
