#pragma once

// The commands the helper answers, by name.

#include <functional>
#include <map>
#include <string>

#include "service/Command.h"

namespace nimbrel::service {

using CommandHandler = std::function<Answer(const Command&)>;

// Names are compared byte for byte; a name the table lacks is an unknown command.
using CommandTable = std::map<std::string, CommandHandler, std::less<>>;

// The helper's own commands, the ones the agent sends.
const CommandTable& ServiceCommands();

}  // namespace nimbrel::service
