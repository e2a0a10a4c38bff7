#pragma once

// The commands the helper answers, by name.

#include <functional>
#include <string_view>

#include "service/Command.h"

namespace nimbrel::service {

using CommandHandler = std::function<Answer(const Command&)>;

// The handler for a command name (compared byte for byte), or null for an unknown name.
const CommandHandler* FindCommandHandler(std::string_view name);

}  // namespace nimbrel::service
