#pragma once

// The object behind a dispatch_source_t: its handler, context, activation and suspensions. Sources
// are never freed, so a pointer held by the main loop or a queued task stays valid after
// cancellation.

#include <cstdint>
#include <mutex>

#include "DispatchObjects.h"
#include "port/Dispatch.h"

namespace nimbrel::port {

class Source final : public dispatch_source_s {
  public:
    using Kind = dispatch_source_type_s::Kind;

    Source(Kind kind, uintptr_t handle, Queue* target)
        : kind(kind), handle(handle), target(target) {}

    void SetHandler(dispatch_function_t function);
    void SetContext(void* context);

    // Each starts watching the descriptor, or delivers a signal that arrived meanwhile, when it
    // ends the last reason not to deliver: inactive, suspended.
    void Activate();
    void Resume();
    // Stops watching the descriptor; a signal is kept until the last resumption.
    void Suspend();
    void Cancel();

    // A signal for this source: its handler goes to the target queue (or runs on the calling thread
    // when that queue cannot take it at once), or waits for activation or resumption.
    void SignalArrived();
    // Runs the handler on the calling thread unless the source has been cancelled or suspended
    // since the event (a signal is then kept for the resumption).
    void RunHandler() noexcept;

    const Kind kind;
    const uintptr_t handle;
    Queue* const target;

  private:
    // With the mutex held, after a change that may have ended the last reason not to deliver:
    // watches the descriptor when it has; true when a kept signal is to be delivered now.
    bool StartDeliveringLocked();
    void SubmitHandler();

    std::mutex _mutex;
    dispatch_function_t _function = nullptr;
    void* _context = nullptr;
    bool _active = false;
    int _suspensions = 0;
    // A read source's descriptor is in the main loop's set, watched or paused.
    bool _inLoop = false;
    bool _cancelled = false;
    bool _signalPending = false;
};

// Every dispatch_source_t is made by this port.
inline Source* SourceOf(dispatch_source_t source) {
    return static_cast<Source*>(source);
}

}  // namespace nimbrel::port
