#pragma once

// The commands the helper answers, by name.

#include <concepts>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "service/Command.h"

namespace nimbrel::service {

using CommandHandler = std::function<Answer(const Command&)>;

// Whether a command's handler may make its runner wait (for the desktop, the browser, a child
// process or the log): the server lets other connections be accepted before it runs one that may.
enum class CommandPace { MayWait, NeverWaits };

struct CommandEntry {
    CommandEntry() = default;
    // A handler given alone may wait: only a command known to answer at once says otherwise.
    template <typename Handler>
    requires std::constructible_from<CommandHandler, Handler> CommandEntry(
        Handler handler, CommandPace commandPace = CommandPace::MayWait)
        : run(std::move(handler)), pace(commandPace) {}

    CommandHandler run;
    CommandPace pace = CommandPace::MayWait;
};

// Names are compared byte for byte; a name the table lacks is an unknown command.
using CommandTable = std::map<std::string, CommandEntry, std::less<>>;

// The helper's own commands, the ones the agent sends.
const CommandTable& ServiceCommands();

}  // namespace nimbrel::service
