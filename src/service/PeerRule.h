#pragma once

#include <sys/types.h>

namespace nimbrel::service {

// Who may talk to the helper: the agent (root) and the user the helper runs for. Anyone else could
// read another user's window titles and URLs or stop the helper.
bool IsPeerAdmitted(uid_t peer, uid_t own);

// Checks the peer of an accepted connection; logs a warning naming a peer that could not be
// determined, and hands a refused one to the refusal log, which limits how often one user is named.
bool AdmitPeer(int socket);

// Writes the refusals that were counted for a summary but not written yet: the process ends.
void WriteCountedRefusals();

}  // namespace nimbrel::service
