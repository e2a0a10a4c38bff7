#pragma once

// Which helper socket the command line means.

#include <optional>
#include <string>

#include "QueryOptions.h"

namespace nimbrel::query {

struct SocketChoice {
    // Absent when no helper could be chosen; `status` and `message` then say why.
    std::optional<std::string> path;
    int status = 0;
    // Why no helper was chosen, or, with a path, which helper was taken in place of the own
    // session's.
    std::string message;
};

SocketChoice ChooseSocket(const Options& options);

}  // namespace nimbrel::query
