#pragma once

#include <signal.h>

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

#include "DispatchDescriptor.h"

namespace nimbrel::port {

class Source;

// Carries signals to signal sources. Linux discards a signal whose disposition is "ignore" before
// any signalfd or sigwait could see it, so the relay installs its own handler for each signal that
// has a source; the handler writes the signal number into a self-pipe, and a thread of the relay
// reads it and hands the signal to every source of that number. The relay's thread takes no signal
// while it waits for the pipe.
class SignalRelay {
  public:
    static SignalRelay& Instance();

    // Whether the signal can have a source at all (not SIGKILL, SIGSTOP or out of range).
    static bool Catchable(int signo);

    // False when the pipe, the thread or the handler could not be set up; a later call tries again.
    bool Attach(int signo, Source* source);
    void Detach(int signo, Source* source);

  private:
    SignalRelay() = default;
    bool StartRelayThread();
    void Relay();
    // read() of the pipe, with the process's signals blocked on this thread while it waits.
    ssize_t WaitForSignals(unsigned char* buffer, std::size_t size);
    void Deliver(int signo);

    std::mutex _mutex;
    OwnedDescriptor _readEnd;
    OwnedDescriptor _writeEnd;
    bool _relaying = false;
    std::array<std::vector<Source*>, NSIG> _sources;
};

}  // namespace nimbrel::port
