#include "service/PreviousInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/Socket.h"
#include "service/SocketAddress.h"

namespace nimbrel::service {

namespace {

constexpr const char* kSource = "QuitPreviousInstance";
constexpr char kQuitRequest[] = "1,quit";

bool MakeNonBlocking(int socket) {
    int flags = fcntl(socket, F_GETFL);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

void QuitPreviousInstance(const std::string& socketPath) {
    struct stat status;
    if (stat(socketPath.c_str(), &status) != 0) {
        return;
    }
    logging::LogInfo(kSource, "Socket path exists. Trying to send quit command to it.");
    int connection = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connection < 0) {
        logging::LogError(kSource,
                          "Unable to create a socket for connection to a running instance: " +
                              platform::SystemErrorText(errno));
        return;
    }
    fcntl(connection, F_SETFD, FD_CLOEXEC);
    int noSigPipe = 1;
    setsockopt(connection, SOL_SOCKET, SO_NOSIGPIPE, &noSigPipe, sizeof noSigPipe);
    if (!MakeNonBlocking(connection)) {
        logging::LogError(
            kSource, "Unable to disable blocking for socket: " + platform::SystemErrorText(errno));
        close(connection);
        return;
    }
    sockaddr_un address = MakeSocketAddress(socketPath);
    if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logging::LogDebug(kSource, "Unable to connect to existing running instance: " +
                                       platform::SystemErrorText(errno));
        close(connection);
        return;
    }
    if (write(connection, kQuitRequest, sizeof kQuitRequest - 1) <= 0) {
        logging::LogError(kSource,
                          "Unable to send quit command: " + platform::SystemErrorText(errno));
    }
    if (close(connection) != 0) {
        logging::LogDebug(kSource, "Could not close connection to previous instance: " +
                                       platform::SystemErrorText(errno));
    }
}

}  // namespace nimbrel::service
