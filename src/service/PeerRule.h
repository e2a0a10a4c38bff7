#pragma once

#include <sys/types.h>

namespace nimbrel::service {

// Who may talk to the helper: the agent (root) and the user the helper runs for. Anyone else could
// read another user's window titles and URLs or stop the helper.
bool IsPeerAdmitted(uid_t peer, uid_t own);

// Checks the peer of an accepted connection; logs a warning naming a refused or unknown peer.
bool AdmitPeer(int socket);

}  // namespace nimbrel::service
