#include "service/PeerIdentity.h"

#include <sys/types.h>

#include "port/Socket.h"

namespace nimbrel::service {

std::string PeerPidText(int socket) {
    pid_t pid = 0;
    socklen_t length = sizeof pid;
    if (getsockopt(socket, SOL_LOCAL, LOCAL_PEERPID, &pid, &length) != 0) {
        return "unknown";
    }
    return std::to_string(pid);
}

}  // namespace nimbrel::service
