#pragma once

#include "service/CommandTable.h"

namespace nimbrel::service {

// Starts accepting on the listening socket: each connection is served on the runner queue (peer
// check, request, answer, shutdown and close). The socket stays blocking and gets a receive limit,
// which bounds how long a runner waits in accept for the next connection. False when the accept
// source could not be made. The commands are the helper's own unless a test gives others.
bool StartAccepting(int listeningSocket, const CommandTable& commands = ServiceCommands());

}  // namespace nimbrel::service
