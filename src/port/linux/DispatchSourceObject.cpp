#include "DispatchSourceObject.h"

#include <functional>
#include <utility>

#include "DispatchMainLoop.h"
#include "DispatchSignalRelay.h"
#include "DispatchTask.h"

namespace nimbrel::port {

void Source::SetHandler(dispatch_function_t function) {
    std::lock_guard lock(_mutex);
    _function = function;
}

void Source::SetContext(void* context) {
    std::lock_guard lock(_mutex);
    _context = context;
}

// The descriptor is added, paused, resumed and removed under the source's mutex, so that a cancel
// racing with the activation cannot leave a cancelled source in the epoll set, where a
// level-triggered descriptor would wake the main loop for ever.
bool Source::StartDeliveringLocked() {
    if (!_active || _suspensions > 0 || _cancelled) {
        return false;
    }
    if (kind == Kind::Read) {
        if (_inLoop) {
            MainLoop::Instance().Resume(static_cast<int>(handle), this);
        } else {
            _inLoop = MainLoop::Instance().Watch(static_cast<int>(handle), this);
        }
        return false;
    }
    return std::exchange(_signalPending, false);
}

void Source::Activate() {
    bool signalDue = false;
    {
        std::lock_guard lock(_mutex);
        if (_active) {
            return;
        }
        _active = true;
        signalDue = StartDeliveringLocked();
    }
    if (signalDue) {
        SubmitHandler();
    }
}

void Source::Resume() {
    bool signalDue = false;
    {
        std::lock_guard lock(_mutex);
        if (!_active) {
            _active = true;
        } else if (_suspensions > 0) {
            --_suspensions;
        } else {
            return;
        }
        signalDue = StartDeliveringLocked();
    }
    if (signalDue) {
        SubmitHandler();
    }
}

void Source::Suspend() {
    std::lock_guard lock(_mutex);
    if (++_suspensions == 1 && _inLoop && !_cancelled) {
        MainLoop::Instance().Pause(static_cast<int>(handle), this);
    }
}

void Source::Cancel() {
    {
        std::lock_guard lock(_mutex);
        if (_cancelled) {
            return;
        }
        _cancelled = true;
        if (_inLoop) {
            MainLoop::Instance().Unwatch(static_cast<int>(handle));
            _inLoop = false;
        }
    }
    if (kind == Kind::Signal) {
        SignalRelay::Instance().Detach(static_cast<int>(handle), this);
    }
}

void Source::SignalArrived() {
    {
        std::lock_guard lock(_mutex);
        if (_cancelled) {
            return;
        }
        if (!_active || _suspensions > 0) {
            _signalPending = true;
            return;
        }
    }
    SubmitHandler();
}

// A signal's handler must not wait for a thread start that a thread limit can refuse for as long
// as it holds (a termination handler is how a process at its limit still ends): when the target
// queue has no idle worker and gets no new one, the delivering thread runs the handler itself, as
// work of the target queue.
void Source::SubmitHandler() {
    std::function<void()> handler = [this] { RunHandler(); };
    if (!target->TrySubmit(handler)) {
        CurrentQueueScope scope(target);
        RunHandler();
    }
}

void Source::RunHandler() noexcept {
    dispatch_function_t function = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(_mutex);
        if (_cancelled) {
            return;
        }
        if (_suspensions > 0) {
            // A readable descriptor fires again once watched; a signal would not come again.
            _signalPending = _signalPending || kind == Kind::Signal;
            return;
        }
        function = _function;
        context = _context;
    }
    if (function != nullptr) {
        RunTask([function, context] { function(context); });
    }
}

}  // namespace nimbrel::port
