#pragma once

namespace nimbrel::service {

// Starts accepting on the listening socket, which it makes non-blocking so that each wake-up takes
// every pending connection: each connection is served on the runner queue (peer check, request,
// answer, shutdown and close). False when the accept source could not be made.
bool StartAccepting(int listeningSocket);

}  // namespace nimbrel::service
