#include "service/PreviousInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/Socket.h"
#include "service/PeerIdentity.h"
#include "service/PeerRule.h"
#include "service/SocketAddress.h"

namespace nimbrel::service {

namespace {

constexpr const char* kSource = "QuitPreviousInstance";
constexpr char kQuitRequest[] = "1,quit";

bool MakeNonBlocking(int socket) {
    int flags = fcntl(socket, F_GETFL);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The path lies in a folder where every user may create files, so whoever listens there may be
// someone else: only root and this helper's own user are asked to quit.
bool MayAskListenerToQuit(int connection, const std::string& socketPath) {
    uid_t owner = 0;
    gid_t group = 0;
    if (getpeereid(connection, &owner, &group) != 0) {
        logging::LogError(kSource, "Could not determine who listens on " + socketPath + ": " +
                                       platform::SystemErrorText(errno) + ". Stopping.");
        return false;
    }
    if (!IsPeerAdmitted(owner, getuid())) {
        logging::LogError(kSource, "The listener on " + socketPath + " belongs to user " +
                                       std::to_string(owner) + " (PID " + PeerPidText(connection) +
                                       "); it is not asked to quit. Stopping.");
        return false;
    }
    return true;
}

}  // namespace

bool QuitPreviousInstance(const std::string& socketPath) {
    struct stat status;
    if (stat(socketPath.c_str(), &status) != 0) {
        return true;
    }
    logging::LogInfo(kSource, "Socket path exists. Trying to send quit command to it.");
    int connection = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connection < 0) {
        logging::LogError(kSource,
                          "Unable to create a socket for connection to a running instance: " +
                              platform::SystemErrorText(errno));
        return true;
    }
    fcntl(connection, F_SETFD, FD_CLOEXEC);
    int noSigPipe = 1;
    setsockopt(connection, SOL_SOCKET, SO_NOSIGPIPE, &noSigPipe, sizeof noSigPipe);
    if (!MakeNonBlocking(connection)) {
        logging::LogError(
            kSource, "Unable to disable blocking for socket: " + platform::SystemErrorText(errno));
        close(connection);
        return true;
    }
    sockaddr_un address = MakeSocketAddress(socketPath);
    if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logging::LogDebug(kSource, "Unable to connect to existing running instance: " +
                                       platform::SystemErrorText(errno));
        close(connection);
        return true;
    }
    if (!MayAskListenerToQuit(connection, socketPath)) {
        close(connection);
        return false;
    }
    if (write(connection, kQuitRequest, sizeof kQuitRequest - 1) <= 0) {
        logging::LogError(kSource,
                          "Unable to send quit command: " + platform::SystemErrorText(errno));
    }
    if (close(connection) != 0) {
        logging::LogDebug(kSource, "Could not close connection to previous instance: " +
                                       platform::SystemErrorText(errno));
    }
    return true;
}

}  // namespace nimbrel::service
