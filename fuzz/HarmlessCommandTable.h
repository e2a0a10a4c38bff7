#pragma once

// The command table the request-path fuzzer hands to HandleRequest. The service's own table holds
// "quit" (ends the process), "present-splash" (starts a program) and the browser commands (wait
// for an extension for seconds), none of which a fuzzer may run; these rows answer at once and
// leave the machine alone, and "echo" puts arbitrary argument text through the answer's comma
// escaping.

#include "service/CommandTable.h"

namespace nimbrel::fuzz {

const service::CommandTable& HarmlessCommands();

}  // namespace nimbrel::fuzz
