#include "service/SocketServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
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
#include "service/WaitNotice.h"

namespace nimbrel::service {

namespace {

constexpr const char* kAcceptSource = "main_block_invoke";
constexpr const char* kRunnerQueueLabel = "com.tarnwell.Nimbrel.helper.runner";

constexpr std::chrono::milliseconds kAcceptPauseOnExhaustion{100};
// A flood that exhausts the descriptors meets the same failure again and again, with a success in
// between whenever a served connection gives its descriptor back: the same failure is told at most
// once in this period, however its run is broken.
constexpr std::chrono::seconds kAcceptFailureRepeatSilence{60};
// How long a runner waits in accept for the next connection before its thread goes back to the
// runner queue: as long as an idle worker of the queue lives, so that the helper's threads fall
// back after a burst as before. The listening socket's receive limit bounds a waiting accept (on a
// system whose accept ignores it, the runner waits until the next connection).
constexpr timeval kRunnerWaitForConnection{10, 0};
// A waiting accept that returns within this time found its connection already pending: an accept
// that finds one takes a few microseconds, one that waits for it at least a wake-up of the thread
// and the client's own steps before it connects. On the machine the benchmarks run on, a client
// sending request after request is accepted 15 to 40 us after the runner begins to wait, while 32
// clients at once find accepts returning in 4 to 15 us. A wrong guess costs little: a pending
// connection taken for a waited one keeps others waiting for one quick request at most, a waited
// one taken for a pending one costs a resumption and a suspension of the source.
constexpr std::chrono::microseconds kAcceptThatFoundOnePending{20};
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

// A waiting accept reached its time limit, or found nothing pending.
bool IsNothingPending(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Out of descriptors or memory: the connections that are being served give them back.
bool IsExhaustionAcceptError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The accepted socket must not leak into child processes; where accept4 exists it is made so in
// the same call.
int AcceptOne(int listeningSocket) {
#ifdef SOCK_CLOEXEC
    return accept4(listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
#else
    const int connection = accept(listeningSocket, nullptr, nullptr);
    if (connection >= 0) {
        fcntl(connection, F_SETFD, FD_CLOEXEC);
    }
    return connection;
#endif
}

bool IsConnectionPending(int listeningSocket) {
    pollfd listening{listeningSocket, POLLIN, 0};
    return poll(&listening, 1, 0) > 0 && (listening.revents & POLLIN) != 0;
}

// A runner's share in the suspension of the accept source. A runner suspends the source while it
// accepts, so that a connection wakes one thread only. When its accept had to wait for the
// connection, it keeps the source suspended while it serves that connection as long as nothing can
// make it wait (a request that has arrived, a command that answers at once, an answer that fits the
// socket): it is back in accept within microseconds, and a runner that serves request after request
// of one client neither resumes nor suspends the source. It resumes the source before anything
// that can wait (WaitNotice), so that a slow request or a silent peer never delays accepting, and
// at once when its connection was already pending: connections then come faster than one runner
// serves them, and the source hands the others to other runners.
class SourceHold {
  public:
    explicit SourceHold(dispatch_source_t source) : _source(source) {}
    ~SourceHold() { Release(); }
    SourceHold(const SourceHold&) = delete;
    SourceHold& operator=(const SourceHold&) = delete;

    void Take() {
        if (!_held) {
            dispatch_suspend(_source);
            _held = true;
        }
    }

    void Release() {
        if (_held) {
            dispatch_resume(_source);
            _held = false;
        }
    }

    WaitNotice ReleaseBeforeWaiting() {
        return {[](void* hold) { static_cast<SourceHold*>(hold)->Release(); }, this};
    }

  private:
    dispatch_source_t _source;
    bool _held = false;
};

// Who accepts. The accept source on the main queue hands each connection it accepts to the runner
// queue, which wakes a second thread for it. So a runner that has served its connection accepts
// the next one itself: one that is pending, or else, if no other runner does and no connection
// handed over by the source waits for a thread, it waits for one in accept. The source is
// suspended while any runner accepts (SourceHold). The listening socket blocks (a waiting accept
// is one system call less than a poll followed by an accept), so the accept handler never accepts
// while a runner does, nor a runner while the handler does, and the handler accepts only a
// connection it has seen pending: the main thread never waits in accept.
class Acceptance {
  public:
    enum class Turn {
        // The runner waits in accept for the next connection.
        Wait,
        // The runner takes the connection that is pending.
        TakePending,
        // The runner ends its task.
        Leave,
    };

    void Start(int listeningSocket, dispatch_source_t source, const CommandTable& commands) {
        _listeningSocket = listeningSocket;
        _source = source;
        _commands = &commands;
    }

    int ListeningSocket() const { return _listeningSocket; }
    dispatch_source_t Source() const { return _source; }
    const CommandTable& Commands() const { return *_commands; }

    // The accept handler's side: true when it may accept now (no runner does until
    // EndHandlerAccept); false while runners accept (the handler's wake-up came before the
    // source's suspension).
    bool BeginHandlerAccept() {
        std::lock_guard lock(_mutex);
        if (_runnersAccepting > 0) {
            return false;
        }
        _handlerAccepts = true;
        return true;
    }

    // handedOver: the handler accepted a connection and submits it to the runner queue.
    void EndHandlerAccept(bool handedOver) {
        std::lock_guard lock(_mutex);
        _handlerAccepts = false;
        _handOvers += handedOver ? 1 : 0;
    }

    // A handed-over connection's task has started.
    void HandOverStarted() {
        std::lock_guard lock(_mutex);
        --_handOvers;
    }

    // A runner's side, after `served` connections in a row. Unless the turn is Leave, the runner
    // accepts, with the source suspended by its hold, and then calls EndRunnerAccept.
    Turn TakeTurn(int served, SourceHold& hold) {
        {
            std::lock_guard lock(_mutex);
            if (_handlerAccepts) {
                return Turn::Leave;
            }
            if (!_runnerWaits && _handOvers == 0) {
                _runnerWaits = true;
                BeginRunnerAccept(hold);
                return Turn::Wait;
            }
            if (_handOvers > 0 && served >= kMaxAcceptsInOneGo) {
                return Turn::Leave;
            }
        }
        if (!IsConnectionPending(_listeningSocket)) {
            return Turn::Leave;
        }
        std::lock_guard lock(_mutex);
        if (_handlerAccepts) {
            return Turn::Leave;
        }
        BeginRunnerAccept(hold);
        return Turn::TakePending;
    }

    void EndRunnerAccept(Turn turn) {
        std::lock_guard lock(_mutex);
        if (turn == Turn::Wait) {
            _runnerWaits = false;
        }
        --_runnersAccepting;
    }

  private:
    // Under the mutex.
    void BeginRunnerAccept(SourceHold& hold) {
        ++_runnersAccepting;
        hold.Take();
    }

    int _listeningSocket = -1;
    dispatch_source_t _source = nullptr;
    const CommandTable* _commands = nullptr;
    std::mutex _mutex;
    bool _handlerAccepts = false;
    int _runnersAccepting = 0;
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
void AnswerConnection(int socket, const CommandTable& commands, const WaitNotice& beforeWaiting) {
    if (!AdmitPeer(socket)) {
        return;
    }
    std::optional<HandledRequest> handled = HandleRequest(socket, commands, beforeWaiting);
    if (!handled) {
        return;
    }
    int noSigPipe = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &noSigPipe, sizeof noSigPipe) != 0) {
        LogConnectionWarning("Failed to disable signal: ");
    }
    SendAnswer(socket, *handled, beforeWaiting);
}

void CloseConnection(int socket) {
    if (shutdown(socket, SHUT_WR) != 0 && errno != ENOTCONN) {
        LogConnectionWarning("Unable to shut down connection: ");
    }
    if (close(socket) != 0) {
        LogConnectionWarning("Unable to close socket: ");
    }
}

// A runner serves its connection and then the ones it accepts itself, for as long as it has one. An
// accept that fails ends the task (and the hold); a failure other than the end of the wait is met
// by the accept handler as well, which deals with it.
void ServeConnections(Acceptance& acceptance, int connection) {
    SourceHold hold(acceptance.Source());
    for (int served = 1; connection >= 0; ++served) {
        AnswerConnection(connection, acceptance.Commands(), hold.ReleaseBeforeWaiting());
        // Before the end of the stream: the peer's next connection, which may follow it at once,
        // must find the source suspended if this runner is to wait for it, or the main thread
        // would wake for it as well.
        const Acceptance::Turn turn = acceptance.TakeTurn(served, hold);
        CloseConnection(connection);
        if (turn == Acceptance::Turn::Leave) {
            return;
        }
        const auto acceptStarted = std::chrono::steady_clock::now();
        connection = AcceptOne(acceptance.ListeningSocket());
        acceptance.EndRunnerAccept(turn);
        if (turn == Acceptance::Turn::TakePending ||
            std::chrono::steady_clock::now() - acceptStarted < kAcceptThatFoundOnePending) {
            hold.Release();
        }
    }
}

void ServeHandedOverConnection(void* context) {
    Acceptance& acceptance = TheAcceptance();
    acceptance.HandOverStarted();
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
    if (logging::IsLogged(logging::Severity::Debug)) {
        logging::LogDebug(kAcceptSource, "Received request...");
    }
    for (int attempt = 0; attempt < kMaxAcceptsInOneGo && acceptance.BeginHandlerAccept();
         ++attempt) {
        // Accepting blocks: only a connection that is pending while no runner accepts is taken.
        if (!IsConnectionPending(listeningSocket)) {
            acceptance.EndHandlerAccept(false);
            return;
        }
        const int connection = AcceptOne(listeningSocket);
        const int error = errno;
        acceptance.EndHandlerAccept(connection >= 0);
        if (connection >= 0) {
            dispatch_async_f(RunnerQueue(), ConnectionContext(connection),
                             ServeHandedOverConnection);
        } else if (IsNothingPending(error) || !HandleAcceptFailure(error)) {
            return;
        }
    }
}

}  // namespace

bool StartAccepting(int listeningSocket, const CommandTable& commands) {
    RunnerQueue();
    // A failure leaves a runner's wait unbounded, which costs a thread, nothing more.
    setsockopt(listeningSocket, SOL_SOCKET, SO_RCVTIMEO, &kRunnerWaitForConnection,
               sizeof kRunnerWaitForConnection);
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(listeningSocket),
                               0, dispatch_get_main_queue());
    if (source == nullptr) {
        return false;
    }
    Acceptance& acceptance = TheAcceptance();
    acceptance.Start(listeningSocket, source, commands);
    dispatch_set_context(source, &acceptance);
    dispatch_source_set_event_handler_f(source, AcceptConnections);
    dispatch_resume(source);
    return true;
}

}  // namespace nimbrel::service
