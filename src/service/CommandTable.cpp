#include "service/CommandTable.h"

#include <unistd.h>

#include <string>
#include <unordered_map>

#include "logging/Logger.h"
#include "service/ProcessExit.h"

namespace nimbrel::service {

namespace {

Answer Quit(const Command&) {
    logging::LogInfo("HandleRequest", "Received a request to quit. Exiting.");
    ExitProcess(0);
}

Answer GetParentPid(const Command&) { return std::vector<std::string>{std::to_string(getppid())}; }

using CommandTableMap = std::unordered_map<std::string_view, CommandHandler>;

const CommandTableMap& Commands() {
    static const CommandTableMap& commands = *new CommandTableMap{
        {"quit", Quit},
        {"get-parent-pid", GetParentPid},
    };
    return commands;
}

}  // namespace

const CommandHandler* FindCommandHandler(std::string_view name) {
    auto found = Commands().find(name);
    return found == Commands().end() ? nullptr : &found->second;
}

}  // namespace nimbrel::service
