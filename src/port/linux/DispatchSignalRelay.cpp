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

}  // namespace

SignalRelay& SignalRelay::Instance() {
    static SignalRelay& relay = *new SignalRelay();
    return relay;
}

bool SignalRelay::Catchable(int signo) {
    return signo > 0 && signo < NSIG && signo != SIGKILL && signo != SIGSTOP;
}

bool SignalRelay::Attach(int signo, dispatch_source_t source) {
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

void SignalRelay::Detach(int signo, dispatch_source_t source) {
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
        const ssize_t count = read(_readEnd.Get(), signals, sizeof signals);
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

void SignalRelay::Deliver(int signo) {
    std::vector<dispatch_source_t> sources;
    {
        std::lock_guard lock(_mutex);
        if (signo >= 0 && signo < NSIG) {
            sources = _sources[signo];
        }
    }
    for (dispatch_source_t source : sources) {
        source->SignalArrived();
    }
}

}  // namespace nimbrel::port
