#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::service {

// One parsed request: "version,name,argument,...".
struct Command {
    std::int32_t Version = 0;
    std::string Name;
    std::vector<std::string> Arguments;
};

// The values a command handler answers with; absent means nothing is sent.
using Answer = std::optional<std::vector<std::string>>;

struct HandledRequest {
    Command command;
    Answer answer;
};

}  // namespace nimbrel::service
