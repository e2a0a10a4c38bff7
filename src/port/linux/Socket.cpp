/*
 * Fills gaps in the BSD socket calls with the peer credentials of a Unix socket (SO_PEERCRED):
 * getpeereid takes the peer's user and group from them, and LOCAL_PEERPID takes its process id.
 * SO_NOSIGPIPE is accepted without effect, and every other option goes to the system calls
 * unchanged.
 */
#include "port/Socket.h"

#include <errno.h>

#include <cstring>

#undef setsockopt
#undef getsockopt

namespace {

bool PeerCredentials(int socket, ucred& credentials) {
    socklen_t length = sizeof credentials;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
}

}  // namespace

int getpeereid(int socket, uid_t* euid, gid_t* egid) {
    ucred credentials{};
    if (!PeerCredentials(socket, credentials)) {
        return -1;
    }
    if (euid != nullptr) {
        *euid = credentials.uid;
    }
    if (egid != nullptr) {
        *egid = credentials.gid;
    }
    return 0;
}

int nimbrel_port_setsockopt(int socket, int level, int name, const void* value, socklen_t length) {
    // Linux has no such option; once the value is checked, success is reported so that callers
    // written for it carry on.
    if (level == SOL_SOCKET && name == SO_NOSIGPIPE) {
        if (value == nullptr || length < sizeof(int)) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }
    return ::setsockopt(socket, level, name, value, length);
}

int nimbrel_port_getsockopt(int socket, int level, int name, void* value, socklen_t* length) {
    if (level == SOL_LOCAL && name == LOCAL_PEERPID) {
        if (value == nullptr || length == nullptr || *length < sizeof(pid_t)) {
            errno = EINVAL;
            return -1;
        }
        ucred credentials{};
        if (!PeerCredentials(socket, credentials)) {
            return -1;
        }
        // Only the process id is copied out, and the length is set to its size, as the option
        // promises a pid_t.
        std::memcpy(value, &credentials.pid, sizeof(pid_t));
        *length = sizeof(pid_t);
        return 0;
    }
    return ::getsockopt(socket, level, name, value, length);
}
