// The source half of Dispatch.h.
#include "port/Dispatch.h"

#include <signal.h>

#include <cstdint>
#include <memory>

#include "DispatchMainLoop.h"
#include "DispatchSignalRelay.h"
#include "DispatchSourceObject.h"

// Each type object carries only its kind; dispatch_source_create tells the types apart by
// comparing against these two objects.
const dispatch_source_type_s _dispatch_source_type_read{dispatch_source_type_s::Kind::Read};
const dispatch_source_type_s _dispatch_source_type_signal{dispatch_source_type_s::Kind::Signal};

using nimbrel::port::QueueOf;
using nimbrel::port::Source;
using nimbrel::port::SourceOf;

namespace {

// A handle above INT32_MAX gives null, because the main loop takes descriptors as int; so does one
// that the main loop's CanWatch rejects, or any queue other than the main queue.
dispatch_source_t CreateReadSource(uintptr_t handle, dispatch_queue_t queue) {
    // Handlers of read sources run inside the main loop; other targets are not needed.
    if (queue != dispatch_get_main_queue() || handle > INT32_MAX ||
        !nimbrel::port::MainLoop::Instance().CanWatch(static_cast<int>(handle))) {
        return nullptr;
    }
    return new Source(Source::Kind::Read, handle, QueueOf(queue));
}

// Handles from NSIG upward give null here, and Attach rejects zero, SIGKILL and SIGSTOP through
// Catchable, so those give null too; a null queue becomes the default-priority global queue.
dispatch_source_t CreateSignalSource(uintptr_t handle, dispatch_queue_t queue) {
    if (handle >= NSIG) {
        return nullptr;
    }
    if (queue == nullptr) {
        queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    }
    // The unique_ptr frees the source if Attach fails; once attached, the relay keeps the raw
    // pointer and release hands the source to the caller.
    auto source = std::make_unique<Source>(Source::Kind::Signal, handle, QueueOf(queue));
    if (!nimbrel::port::SignalRelay::Instance().Attach(static_cast<int>(handle), source.get())) {
        return nullptr;
    }
    return source.release();
}

// Null for anything but a source: queues are never suspended and have no handler.
Source* AsSource(dispatch_object_t object) {
    return dynamic_cast<Source*>(object);
}

}  // namespace

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         uintptr_t /*mask*/, dispatch_queue_t queue) {
    if (type == DISPATCH_SOURCE_TYPE_READ) {
        return CreateReadSource(handle, queue);
    }
    if (type == DISPATCH_SOURCE_TYPE_SIGNAL) {
        return CreateSignalSource(handle, queue);
    }
    // Any other type, including null, gives null; the mask is ignored for both kinds.
    return nullptr;
}

void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler) {
    if (source != nullptr) {
        // RunHandler reads the handler under the source's mutex, so a change takes effect at the
        // next delivery.
        SourceOf(source)->SetHandler(handler);
    }
}

void dispatch_set_context(dispatch_object_t object, void* context) {
    if (Source* source = AsSource(object)) {
        source->SetContext(context);
    }
}

uintptr_t dispatch_source_get_handle(dispatch_source_t source) {
    // A null source reads as handle 0.
    return source == nullptr ? 0 : SourceOf(source)->handle;
}

void dispatch_activate(dispatch_object_t object) {
    if (Source* source = AsSource(object)) {
        source->Activate();
    }
}

void dispatch_suspend(dispatch_object_t object) {
    if (Source* source = AsSource(object)) {
        source->Suspend();
    }
}

void dispatch_resume(dispatch_object_t object) {
    if (Source* source = AsSource(object)) {
        source->Resume();
    }
}

void dispatch_source_cancel(dispatch_source_t source) {
    if (source != nullptr) {
        // Cancel removes a read source's descriptor from the main loop and detaches a signal
        // source from the relay; a second cancel returns early.
        SourceOf(source)->Cancel();
    }
}
