#include "service/SocketServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "logging/Logger.h"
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
// A flood that exhausts the descriptors meets the same failure again and again, with a success in
// between whenever a served connection gives its descriptor back: the same failure is told at most
// once in this period, however its run is broken.
constexpr std::chrono::seconds kAcceptFailureRepeatSilence{60};
// How long a runner waits for the next connection before it gives the accepting back to the accept
// source: as long as an idle worker of the runner queue lives, so that the helper's threads fall
// back after a burst as before.
constexpr std::chrono::milliseconds kRunnerWaitForConnection{10'000};
// Connections taken in one go (by the accept handler per wake-up, by a runner in a row while
// connections handed over by the accept handler wait for it), so that other tasks of the same queue
// still get their turn while connections keep arriving.
constexpr int kMaxAcceptsInOneGo = 64;

dispatch_queue_t RunnerQueue() {
    static dispatch_queue_t queue =
        dispatch_queue_create(kRunnerQueueLabel, DISPATCH_QUEUE_CONCURRENT);
    return queue;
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

// Whether a connection is pending, without waiting: far cheaper than an accept that finds none,
// which makes and frees a socket in the kernel.
bool IsConnectionPending(int listeningSocket) {
    pollfd listening{listeningSocket, POLLIN, 0};
    return poll(&listening, 1, 0) > 0 && (listening.revents & POLLIN) != 0;
}

// Waits until a connection is pending and accepts it; -1 when none came within the wait, or with
// errno when accepting fails for another reason than another thread having taken it first.
int WaitForConnection(int listeningSocket) {
    pollfd listening{listeningSocket, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + kRunnerWaitForConnection;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready =
            left.count() > 0 ? poll(&listening, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
            errno = EAGAIN;
            return -1;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        const int connection = AcceptOne(listeningSocket);
        if (connection >= 0 || !IsNothingPending(errno)) {
            return connection;
        }
    }
}

// Who takes the next connection. The accept source on the main queue hands each connection it
// accepts to the runner queue, which wakes a second thread for it. So a runner that has served its
// connection takes the next one itself: one that is pending, or, when none is, the one it waits
// for on the listening socket with the source suspended, so that a connection wakes that one thread
// only. Before it serves what it has accepted it resumes the source, so that a slow request never
// delays accepting. At most one runner waits, and none while connections that the source handed
// over wait for a thread: at a thread limit the waiting runner's thread may be the only one that
// can serve them.
class Acceptance {
  public:
    enum class Turn {
        // The runner waits for the next connection (which may be pending already), with the
        // source suspended.
        Wait,
        // Another runner waits, or handed-over connections wait for a thread, and a connection is
        // pending: the runner takes it, and the source stays as it is.
        TakePending,
        // The runner ends its task.
        Leave,
    };

    void Start(int listeningSocket, dispatch_source_t source) {
        _listeningSocket = listeningSocket;
        _source = source;
    }

    int ListeningSocket() const { return _listeningSocket; }

    // The accept handler's side, before each accept: false while a runner waits (the handler's
    // wake-up came before the source's suspension).
    bool ReserveHandOver() {
        std::lock_guard lock(_mutex);
        if (_runnerWaits) {
            return false;
        }
        ++_handOvers;
        return true;
    }

    // The reserved hand-over has ended: the connection's handler has started, or no connection
    // was accepted.
    void EndHandOver() {
        std::lock_guard lock(_mutex);
        --_handOvers;
    }

    // A runner's side, after `served` connections in a row. Wait suspends the source until
    // GiveBackWaiting.
    Turn TakeTurn(int served) {
        bool handOversWait = false;
        {
            std::lock_guard lock(_mutex);
            if (!_runnerWaits && _handOvers == 0) {
                _runnerWaits = true;
                dispatch_suspend(_source);
                return Turn::Wait;
            }
            handOversWait = _handOvers > 0;
        }
        if (IsConnectionPending(_listeningSocket) &&
            !(handOversWait && served >= kMaxAcceptsInOneGo)) {
            return Turn::TakePending;
        }
        return Turn::Leave;
    }

    void GiveBackWaiting() {
        std::lock_guard lock(_mutex);
        _runnerWaits = false;
        dispatch_resume(_source);
    }

  private:
    int _listeningSocket = -1;
    dispatch_source_t _source = nullptr;
    std::mutex _mutex;
    bool _runnerWaits = false;
    int _handOvers = 0;
};

// Process-wide: it lives as long as the process serves.
Acceptance& TheAcceptance() {
    static Acceptance& acceptance = *new Acceptance();
    return acceptance;
}

void* ConnectionContext(int connection) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(connection));
}

int ConnectionOf(void* context) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(context));
}

void LogConnectionWarning(const std::string& what) {
    logging::LogWarning(kConnectionSource, what + platform::SystemErrorText(errno));
}

// Peer check, request and answer: only the end of the stream is left to send.
void AnswerConnection(int socket) {
    if (!AdmitPeer(socket)) {
        return;
    }
    std::optional<HandledRequest> handled = HandleRequest(socket);
    if (!handled) {
        return;
    }
    int noSigPipe = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &noSigPipe, sizeof noSigPipe) != 0) {
        LogConnectionWarning("Failed to disable signal: ");
    }
    SendAnswer(socket, *handled);
}

void CloseConnection(int socket) {
    if (shutdown(socket, SHUT_WR) != 0 && errno != ENOTCONN) {
        LogConnectionWarning("Unable to shut down connection: ");
    }
    if (close(socket) != 0) {
        LogConnectionWarning("Unable to close socket: ");
    }
}

// The next connection of a runner whose turn it is; -1 when it has none, also at an accept failure,
// which the accept handler meets as well and deals with.
int NextConnection(Acceptance& acceptance, Acceptance::Turn turn, int served) {
    const int listeningSocket = acceptance.ListeningSocket();
    for (;;) {
        if (turn == Acceptance::Turn::Leave) {
            return -1;
        }
        if (turn == Acceptance::Turn::Wait) {
            const int connection = WaitForConnection(listeningSocket);
            acceptance.GiveBackWaiting();
            return connection;
        }
        const int connection = AcceptOne(listeningSocket);
        if (connection >= 0 || !IsNothingPending(errno)) {
            return connection;
        }
        // Another thread took it first.
        turn = acceptance.TakeTurn(served);
    }
}

// A runner serves its connection and then the next ones, as long as it has one.
void ServeConnections(Acceptance& acceptance, int connection) {
    for (int served = 1; connection >= 0; ++served) {
        AnswerConnection(connection);
        // Before the end of the stream: the peer's next connection, which may follow it at once,
        // must find the source suspended if this runner is to wait for it, or the main thread
        // would wake for it as well.
        const Acceptance::Turn turn = acceptance.TakeTurn(served);
        CloseConnection(connection);
        connection = NextConnection(acceptance, turn, served);
    }
}

void ServeHandedOverConnection(void* context) {
    Acceptance& acceptance = TheAcceptance();
    acceptance.EndHandOver();
    ServeConnections(acceptance, ConnectionOf(context));
}

// Runs on the main queue only, like every accept handler invocation.
bool IsRepeatedAcceptFailure(int error) {
    using Clock = std::chrono::steady_clock;
    static std::map<int, Clock::time_point>& lastTold = *new std::map<int, Clock::time_point>();
    const Clock::time_point now = Clock::now();
    const auto [told, first] = lastTold.try_emplace(error, now);
    if (!first && now - told->second < kAcceptFailureRepeatSilence) {
        return true;
    }
    told->second = now;
    return false;
}

// False when accepting must wait for the next wake-up of the accept source.
bool HandleAcceptFailure(int error) {
    const std::string message =
        "Failed to establish connection: " + platform::SystemErrorText(error);
    if (!IsTransientAcceptError(error) && !IsExhaustionAcceptError(error)) {
        logging::LogError(kAcceptSource, message);
        ExitProcess(1);
    }
    if (!IsRepeatedAcceptFailure(error)) {
        logging::LogWarning(kAcceptSource, message);
    }
    if (IsExhaustionAcceptError(error)) {
        // The pending connection stays pending, so the read source would fire again at once.
        std::this_thread::sleep_for(kAcceptPauseOnExhaustion);
        return false;
    }
    return true;
}

void AcceptConnections(void* context) {
    Acceptance& acceptance = *static_cast<Acceptance*>(context);
    const int listeningSocket = acceptance.ListeningSocket();
    logging::LogDebug(kAcceptSource, "Received request...");
    // The first accept follows the source's report of a pending connection.
    for (int attempt = 0;
         attempt < kMaxAcceptsInOneGo && (attempt == 0 || IsConnectionPending(listeningSocket)) &&
         acceptance.ReserveHandOver();
         ++attempt) {
        const int connection = AcceptOne(listeningSocket);
        if (connection < 0) {
            const int error = errno;
            acceptance.EndHandOver();
            if (IsNothingPending(error) || !HandleAcceptFailure(error)) {
                return;
            }
            continue;
        }
        dispatch_async_f(RunnerQueue(), ConnectionContext(connection), ServeHandedOverConnection);
    }
}

}  // namespace

bool StartAccepting(int listeningSocket) {
    RunnerQueue();
    const int flags = fcntl(listeningSocket, F_GETFL);
    if (flags < 0 || fcntl(listeningSocket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(listeningSocket),
                               0, dispatch_get_main_queue());
    if (source == nullptr) {
        return false;
    }
    Acceptance& acceptance = TheAcceptance();
    acceptance.Start(listeningSocket, source);
    dispatch_set_context(source, &acceptance);
    dispatch_source_set_event_handler_f(source, AcceptConnections);
    dispatch_resume(source);
    return true;
}

}  // namespace nimbrel::service
