#pragma once

// Helper sockets written for people, one line each.

#include <string>
#include <vector>

#include "HelperSockets.h"

namespace nimbrel::query {

// Indented lines: session id, the helper's user, path.
std::string SessionSocketLines(const std::vector<SessionSocket>& sockets);

// A table with a header: browser and helper process ids with whether each process is alive, the
// helper's user, path. Lines are indented by `indent`.
std::string BrowserSocketLines(const std::vector<BrowserSocket>& sockets,
                               const std::string& indent = "  ");

}  // namespace nimbrel::query
