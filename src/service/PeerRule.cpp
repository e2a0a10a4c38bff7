#include "service/PeerRule.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/Socket.h"
#include "service/PeerIdentity.h"

namespace nimbrel::service {

namespace {

constexpr const char* kSource = "AdmitPeer";

}  // namespace

bool IsPeerAdmitted(uid_t peer, uid_t own) {
    return peer == 0 || peer == own;
}

bool AdmitPeer(int socket) {
    uid_t peer = 0;
    gid_t group = 0;
    if (getpeereid(socket, &peer, &group) != 0) {
        logging::LogWarning(kSource, "Refused a connection whose peer could not be determined: " +
                                         platform::SystemErrorText(errno));
        return false;
    }
    // The helper never changes its user: one system call less per connection.
    static const uid_t own = getuid();
    if (!IsPeerAdmitted(peer, own)) {
        logging::LogWarning(kSource, "Refused a connection from user " + std::to_string(peer) +
                                         " (PID " + PeerPidText(socket) + ")");
        return false;
    }
    return true;
}

}  // namespace nimbrel::service
