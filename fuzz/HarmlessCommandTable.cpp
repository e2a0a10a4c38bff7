/*
 * Maps four command names to handlers for the request-path fuzzer's HandleRequest calls. The table
 * is built on first use and, being allocated with new and never deleted, stays valid even for
 * calls made during process exit.
 */
#include "HarmlessCommandTable.h"

#include <unistd.h>

#include <boost/algorithm/string/join.hpp>
#include <string>
#include <vector>

#include "probes/SessionDetails.h"

namespace nimbrel::fuzz {

namespace {

using service::Answer;
using service::Command;

Answer GetParentPid(const Command&) {
    return std::vector<std::string>{std::to_string(getppid())};
}

Answer GetSessionDetails(const Command&) {
    return probes::GetCurrentSessionDetails();
}

Answer Echo(const Command& command) {
    // Joining with commas gives SendAnswer a value whose commas it must replace: arguments a and b
    // become the single value "a,b".
    return std::vector<std::string>{boost::algorithm::join(command.Arguments, ",")};
}

Answer Silent(const Command&) {
    // An absent answer: the request path then sends the client nothing.
    return std::nullopt;
}

}  // namespace

const service::CommandTable& HarmlessCommands() {
    static const service::CommandTable& commands = *new service::CommandTable{
        {"get-parent-pid", GetParentPid},
        {"get-session-details", GetSessionDetails},
        {"echo", Echo},
        {"silent", Silent},
    };
    return commands;
}

}  // namespace nimbrel::fuzz
