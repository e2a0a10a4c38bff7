#pragma once

// libdispatch's function-pointer forms take a plain function and one context pointer; these carry
// a callable with its captures through them, as a block would carry them. They use nothing but
// the forms that the platform's libdispatch has.

#include <memory>
#include <utility>

#include "port/Dispatch.h"

namespace nimbrel::platform {

// Runs `work` once on `queue` and then frees it.
template <typename Work>
void DispatchAsync(dispatch_queue_t queue, Work work) {
    auto held = std::make_unique<Work>(std::move(work));
    dispatch_async_f(queue, held.release(), [](void* context) {
        const std::unique_ptr<Work> owned(static_cast<Work*>(context));
        (*owned)();
    });
}

// Makes `handler` the source's event handler. The source's context holds it, so it is set once per
// source, whose context nothing else uses; it lives as long as the source, which the program never
// releases.
template <typename Handler>
void SetEventHandler(dispatch_source_t source, Handler handler) {
    dispatch_set_context(source, std::make_unique<Handler>(std::move(handler)).release());
    dispatch_source_set_event_handler_f(source,
                                        [](void* context) { (*static_cast<Handler*>(context))(); });
}

}  // namespace nimbrel::platform
