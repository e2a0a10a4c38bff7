#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "port/Dispatch.h"

namespace nimbrel::port::testing {

// Polls until the condition holds or the deadline passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// dispatch_main never returns, so one detached thread runs it for the whole test process; the
// main queue and the queues' thread-start retries need it.
inline std::thread::id LoopThread() {
    static const std::thread::id id = [] {
        std::thread loop([] { dispatch_main(); });
        const std::thread::id started = loop.get_id();
        loop.detach();
        return started;
    }();
    return id;
}

// The function-pointer forms with a callable that the caller owns and keeps alive for as long as
// the work can run (until the test has seen it finish) or the source can fire (until it is
// cancelled): the tests exercise the port, not a way of owning callables.
template <typename Work>
void DispatchAsyncByReference(dispatch_queue_t queue, Work& work) {
    dispatch_async_f(queue, &work, [](void* context) { (*static_cast<Work*>(context))(); });
}

template <typename Handler>
void SetEventHandlerByReference(dispatch_source_t source, Handler& handler) {
    dispatch_set_context(source, &handler);
    dispatch_source_set_event_handler_f(source,
                                        [](void* context) { (*static_cast<Handler*>(context))(); });
}

// Sources are never released, as in the helper; a test hands each one here so that it stays
// reachable, for the leak checker, after the test's own pointer has gone.
template <typename Object>
Object KeepForProcess(Object object) {
    static std::vector<const void*>& kept = *new std::vector<const void*>();
    kept.push_back(object);
    return object;
}

}  // namespace nimbrel::port::testing
