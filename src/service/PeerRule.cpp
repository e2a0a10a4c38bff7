#include "service/PeerRule.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/Socket.h"
#include "service/PeerIdentity.h"
#include "service/RefusalLog.h"

namespace nimbrel::service {

namespace {

constexpr const char* kSource = "AdmitPeer";

// A flooding user costs one line at once and then one a minute; a single refusal is seen at once.
constexpr std::chrono::seconds kRefusalSummaryInterval{60};
// Users with lines of their own at a time; a local system has few, but a user with a range of
// subordinate user ids can connect under thousands.
constexpr std::size_t kNamedRefusedUsers = 64;

// Process-wide, never destroyed: its thread may still wait while the process ends.
RefusalLog& Refusals() {
    static RefusalLog& log =
        *new RefusalLog(kRefusalSummaryInterval, kNamedRefusedUsers,
                        [](const std::string& line) { logging::LogWarning(kSource, line); });
    return log;
}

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
        Refusals().Refused(peer, PeerPidText(socket));
        return false;
    }
    return true;
}

void WriteCountedRefusals() {
    Refusals().WritePending();
}

}  // namespace nimbrel::service
