#include "DispatchSignalRelay.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#include "DispatchSourceObject.h"
#include "DispatchWorkerPool.h"

namespace nimbrel::port {

namespace {

// Read by the signal handler, which may use nothing that is not async-signal-safe.
std::atomic<int> gSignalPipeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void WriteSignalToPipe(int signo) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signo);
    // A full pipe (thousands of signals the relay has not read yet) drops this one, much as the
    // kernel merges a signal that is already pending.
    [[maybe_unused]] const ssize_t written = write(gSignalPipeWriteEnd.load(), &byte, 1);
    errno = savedErrno;
}

// Every signal but those that a thread's own faulting instruction raises, which must still reach
// the thread that caused them.
sigset_t AsynchronousSignals() {
    sigset_t signals;
    sigfillset(&signals);
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        sigdelset(&signals, synchronous);
    }
    return signals;
}

}  // namespace

SignalRelay& SignalRelay::Instance() {
    static SignalRelay& relay = *new SignalRelay();
    return relay;
}

bool SignalRelay::Catchable(int signo) {
    return signo > 0 && signo < NSIG && signo != SIGKILL && signo != SIGSTOP;
}

bool SignalRelay::Attach(int signo, Source* source) {
    if (!Catchable(signo)) {
        return false;
    }
    std::lock_guard lock(_mutex);
    if (!StartRelayThread()) {
        return false;
    }
    _sources[signo].push_back(source);
    struct sigaction action {};
    action.sa_handler = WriteSignalToPipe;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(signo, &action, nullptr) != 0) {
        _sources[signo].pop_back();
        return false;
    }
    return true;
}

void SignalRelay::Detach(int signo, Source* source) {
    if (!Catchable(signo)) {
        return;
    }
    std::lock_guard lock(_mutex);
    std::erase(_sources[signo], source);
}

bool SignalRelay::StartRelayThread() {
    if (_relaying) {
        return true;
    }
    if (!_readEnd.Valid()) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        _readEnd = OwnedDescriptor(ends[0]);
        _writeEnd = OwnedDescriptor(ends[1]);
        // The handler must never block inside whatever thread the signal interrupted.
        fcntl(_writeEnd.Get(), F_SETFL, O_NONBLOCK);
        gSignalPipeWriteEnd.store(_writeEnd.Get());
    }
    if (StartDetachedThread([this] { Relay(); }) != 0) {
        return false;
    }
    _relaying = true;
    return true;
}

void SignalRelay::Relay() {
    unsigned char signals[64];
    for (;;) {
        const ssize_t count = WaitForSignals(signals, sizeof signals);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        for (ssize_t i = 0; i < count; ++i) {
            Deliver(signals[i]);
        }
    }
    std::lock_guard lock(_mutex);
    _relaying = false;
}

// While the relay waits for the pipe, no signal is delivered to its thread: the kernel gives each
// one to another thread of the process. A runtime that intercepts signal handlers may defer a
// handler until the interrupted thread next calls into the runtime (ThreadSanitizer does, unless
// the thread waits in a call that it knows to block, and read is not one); deferred on the relay's
// own thread, the handler would wait for the very read that waits for its byte. Outside the wait
// signals are not blocked, so that a handler that runs here (its queue got no thread) can still
// raise one at its own thread.
ssize_t SignalRelay::WaitForSignals(unsigned char* buffer, std::size_t size) {
    static const sigset_t blocked = AsynchronousSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const ssize_t count = read(_readEnd.Get(), buffer, size);
    const int readError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = readError;
    return count;
}

void SignalRelay::Deliver(int signo) {
    std::vector<Source*> sources;
    {
        std::lock_guard lock(_mutex);
        if (signo >= 0 && signo < NSIG) {
            sources = _sources[signo];
        }
    }
    for (Source* source : sources) {
        source->SignalArrived();
    }
}

}  // namespace nimbrel::port
