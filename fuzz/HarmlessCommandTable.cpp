// Stands in for src/service/CommandTable.cpp in the request-path fuzzer. The service's table holds
// "quit" (ends the process), "present-splash" (starts a program) and the browser commands (wait for
// an extension for seconds), none of which a fuzzer may run; these rows answer at once and leave
// the machine alone, and "echo" puts arbitrary argument text through the answer's comma escaping.

#include <unistd.h>

#include <boost/algorithm/string/join.hpp>
#include <string>
#include <unordered_map>

#include "probes/SessionDetails.h"
#include "service/CommandTable.h"

namespace nimbrel::service {

namespace {

Answer GetParentPid(const Command&) {
    return std::vector<std::string>{std::to_string(getppid())};
}

Answer GetSessionDetails(const Command&) {
    return probes::GetCurrentSessionDetails();
}

Answer Echo(const Command& command) {
    return std::vector<std::string>{boost::algorithm::join(command.Arguments, ",")};
}

Answer Silent(const Command&) {
    return std::nullopt;
}

using CommandTableMap = std::unordered_map<std::string_view, CommandHandler>;

const CommandTableMap& Commands() {
    static const CommandTableMap& commands = *new CommandTableMap{
        {"get-parent-pid", GetParentPid},
        {"get-session-details", GetSessionDetails},
        {"echo", Echo},
        {"silent", Silent},
    };
    return commands;
}

}  // namespace

const CommandHandler* FindCommandHandler(std::string_view name) {
    auto found = Commands().find(name);
    return found == Commands().end() ? nullptr : &found->second;
}

}  // namespace nimbrel::service
