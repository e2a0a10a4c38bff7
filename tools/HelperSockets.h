#pragma once

// The helpers' socket files that exist right now: the login sessions' and the browser-hosted ones.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel::query {

struct SessionSocket {
    std::string path;
    std::int32_t sessionId = 0;
    uid_t owner = 0;
};

struct BrowserSocket {
    std::string path;
    long browserPid = 0;
    long helperPid = 0;
    uid_t owner = 0;
};

// Sorted by session id; only socket files whose names the helper itself would form.
std::vector<SessionSocket> FindSessionSockets();

// Sorted by browser and helper process id.
std::vector<BrowserSocket> FindBrowserSockets();

// Whether a process with this id exists (it may belong to another user).
bool IsProcessAlive(long pid);

// Whether the helper's peer rule lets the user of this process talk to a helper that runs as
// `helperUser` (the owner of its socket file).
bool MayTalkTo(uid_t helperUser);

// The user's login name, or the id in decimal when it has none.
std::string UserName(uid_t user);

}  // namespace nimbrel::query
