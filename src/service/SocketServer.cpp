#include "service/SocketServer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "logging/Logger.h"
#include "platform/DispatchClosures.h"
#include "platform/SystemErrorText.h"
#include "port/Dispatch.h"
#include "port/Socket.h"
#include "service/ConnectionTimeLimits.h"
#include "service/PeerRule.h"
#include "service/ProcessExit.h"
#include "service/RequestProtocol.h"

namespace nimbrel::service {

namespace {

constexpr const char* kAcceptSource = "main_block_invoke";
constexpr const char* kRunnerQueueLabel = "com.tarnwell.Nimbrel.helper.runner";

constexpr std::chrono::milliseconds kAcceptPauseOnExhaustion{100};

// Process-wide: the source lives as long as the process serves.
dispatch_source_t acceptSource = nullptr;

dispatch_queue_t RunnerQueue() {
    static dispatch_queue_t queue =
        dispatch_queue_create(kRunnerQueueLabel, DISPATCH_QUEUE_CONCURRENT);
    return queue;
}

void LogConnectionWarning(const std::string& what) {
    logging::LogWarning(kConnectionSource, what + platform::SystemErrorText(errno));
}

void AnswerRequest(int socket, const HandledRequest& handled) {
    int noSigPipe = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &noSigPipe, sizeof noSigPipe) != 0) {
        LogConnectionWarning("Failed to disable signal: ");
    }
    SendAnswer(socket, handled);
}

void CloseConnection(int socket) {
    if (shutdown(socket, SHUT_WR) != 0 && errno != ENOTCONN) {
        LogConnectionWarning("Unable to shut down connection: ");
    }
    if (close(socket) != 0) {
        LogConnectionWarning("Unable to close socket: ");
    }
}

// A connection that went away before it was accepted, or an interrupted call: the next one is fine.
bool IsTransientAcceptError(int error) {
    return error == ECONNABORTED || error == EINTR;
}

// The listening socket does not block: no connection is left pending.
bool IsNothingPending(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Out of descriptors or memory: the connections that are being served give them back.
bool IsExhaustionAcceptError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Connections taken in one go (by the accept handler per wake-up, by a runner after its own
// connection), so that other tasks of the same queue still get their turn while connections keep
// arriving.
constexpr int kMaxAcceptsInOneGo = 64;
// How long a runner keeps looking for the next connection after serving one.
constexpr std::chrono::microseconds kRunnerAcceptWatch{50};

// Runs on the main queue only, like every accept handler invocation.
int previousAcceptError = 0;

// False when accepting must wait for the next wake-up of the accept source.
bool HandleAcceptFailure(int error) {
    const std::string message =
        "Failed to establish connection: " + platform::SystemErrorText(error);
    if (!IsTransientAcceptError(error) && !IsExhaustionAcceptError(error)) {
        logging::LogError(kAcceptSource, message);
        ExitProcess(1);
    }
    // One message per run of equal failures: a flood must not flood the log as well.
    if (error != previousAcceptError) {
        logging::LogWarning(kAcceptSource, message);
    }
    previousAcceptError = error;
    if (IsExhaustionAcceptError(error)) {
        // The pending connection stays pending, so the read source would fire again at once.
        std::this_thread::sleep_for(kAcceptPauseOnExhaustion);
        return false;
    }
    return true;
}

// The accepted socket must block (its reads and writes rely on the time limits) and must not leak
// into child processes. Where accept4 exists the accepted socket is made so in the same call, and
// does not inherit the listening socket's non-blocking mode; elsewhere it may inherit it.
int AcceptOne(int listeningSocket) {
#ifdef SOCK_CLOEXEC
    return accept4(listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
#else
    const int connection = accept(listeningSocket, nullptr, nullptr);
    if (connection >= 0) {
        fcntl(connection, F_SETFD, FD_CLOEXEC);
        fcntl(connection, F_SETFL, 0);
    }
    return connection;
#endif
}

// A runner that has finished its connection takes the next pending one itself, and watches for
// one for a short while: a client that sends request after request is then served without any
// thread waking up, and under load the hand-off through the main queue is saved. It stops at the
// first failure other than "nothing pending", which the accept handler meets as well and deals
// with.
void ServePendingConnections(int listeningSocket) {
    auto watchUntil = std::chrono::steady_clock::now() + kRunnerAcceptWatch;
    for (int taken = 0; taken < kMaxAcceptsInOneGo;) {
        const int connection = AcceptOne(listeningSocket);
        if (connection >= 0) {
            ServeConnection(connection);
            ++taken;
            watchUntil = std::chrono::steady_clock::now() + kRunnerAcceptWatch;
        } else if (!IsNothingPending(errno) || std::chrono::steady_clock::now() >= watchUntil) {
            return;
        }
    }
}

void AcceptConnections(int listeningSocket) {
    logging::LogDebug(kAcceptSource, "Received request...");
    for (int attempt = 0; attempt < kMaxAcceptsInOneGo; ++attempt) {
        const int connection = AcceptOne(listeningSocket);
        if (connection < 0) {
            const int error = errno;
            if (IsNothingPending(error) || !HandleAcceptFailure(error)) {
                return;
            }
            continue;
        }
        previousAcceptError = 0;
        platform::DispatchAsync(RunnerQueue(), [listeningSocket, connection] {
            ServeConnection(connection);
            ServePendingConnections(listeningSocket);
        });
    }
}

}  // namespace

void ServeConnection(int socket) {
    if (AdmitPeer(socket)) {
        std::optional<HandledRequest> handled = HandleRequest(socket);
        if (handled) {
            AnswerRequest(socket, *handled);
        }
    }
    CloseConnection(socket);
}

bool StartAccepting(int listeningSocket) {
    RunnerQueue();
    const int flags = fcntl(listeningSocket, F_GETFL);
    if (flags < 0 || fcntl(listeningSocket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    acceptSource =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(listeningSocket),
                               0, dispatch_get_main_queue());
    if (acceptSource == nullptr) {
        return false;
    }
    platform::SetEventHandler(acceptSource,
                              [listeningSocket] { AcceptConnections(listeningSocket); });
    dispatch_resume(acceptSource);
    return true;
}

}  // namespace nimbrel::service
