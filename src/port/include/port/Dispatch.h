#pragma once

// The part of libdispatch that the helper uses, for Linux. The main thread runs the main queue and
// watches read sources; a concurrent queue is an elastic thread pool; global queues and signal
// sources run on threads of their own. g++ has no blocks: work and handlers are the
// function-pointer
// (_f) forms with a context, which the platform's libdispatch has as well.

#include <cstdint>

// Opaque to the code above: only the port makes them, and nothing above ever copies or deletes
// one. Every kind of object derives from dispatch_object_s, as in the platform's declarations for
// C++, so that a queue or a source passes where an object is asked for; the virtual destructor
// lets the port tell the kinds apart.
struct dispatch_object_s {
    dispatch_object_s(const dispatch_object_s&) = delete;
    dispatch_object_s& operator=(const dispatch_object_s&) = delete;

  protected:
    dispatch_object_s() = default;
    virtual ~dispatch_object_s() = default;
};
struct dispatch_queue_s : dispatch_object_s {
  protected:
    dispatch_queue_s() = default;
};
struct dispatch_source_s : dispatch_object_s {
  protected:
    dispatch_source_s() = default;
};
struct dispatch_queue_attr_s;
struct dispatch_source_type_s;

using dispatch_object_t = dispatch_object_s*;
using dispatch_queue_t = dispatch_queue_s*;
using dispatch_source_t = dispatch_source_s*;
using dispatch_queue_attr_t = const dispatch_queue_attr_s*;
using dispatch_source_type_t = const dispatch_source_type_s*;
using dispatch_function_t = void (*)(void*);

extern const dispatch_queue_attr_s _dispatch_queue_attr_concurrent;
extern const dispatch_source_type_s _dispatch_source_type_read;
extern const dispatch_source_type_s _dispatch_source_type_signal;

#define DISPATCH_QUEUE_SERIAL nullptr
#define DISPATCH_QUEUE_CONCURRENT (&_dispatch_queue_attr_concurrent)
#define DISPATCH_SOURCE_TYPE_READ (&_dispatch_source_type_read)
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)

#define DISPATCH_QUEUE_PRIORITY_HIGH 2
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
#define DISPATCH_QUEUE_PRIORITY_LOW (-2)
#define DISPATCH_QUEUE_PRIORITY_BACKGROUND INT16_MIN

#define QOS_CLASS_USER_INTERACTIVE 0x21
#define QOS_CLASS_USER_INITIATED 0x19
#define QOS_CLASS_DEFAULT 0x15
#define QOS_CLASS_UTILITY 0x11
#define QOS_CLASS_BACKGROUND 0x09

// The queue that the main thread drains inside dispatch_main / CFRunLoopRun.
dispatch_queue_t dispatch_get_main_queue();

// One process-wide concurrent queue per priority or quality-of-service class; null for an unknown
// identifier or non-zero flags.
dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);

// A new queue; only concurrent queues are supported (a serial attribute gives a concurrent queue
// with a single worker). A concurrent queue adds a worker thread whenever a task finds all workers
// busy, up to 64; further tasks wait in submission order. Idle workers end after 10 s, except that
// a created queue keeps one worker from its creation on (global queues keep none). A thread start
// that the system refuses (a thread limit) leaves the task waiting for a busy worker and is tried
// again by the main loop (dispatch_main), after 10 ms and then after periods doubling up to
// 100 ms, while the queue still lacks a worker. The first refusal in the process is reported once
// to the system log (os_log), with the queue's label and the error.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);

// The label given at creation ("" for none); DISPATCH_CURRENT_QUEUE_LABEL asks for the label of the
// queue that runs the caller ("" outside any queue).
#define DISPATCH_CURRENT_QUEUE_LABEL nullptr
const char* dispatch_queue_get_label(dispatch_queue_t queue);

// Runs work(context) once on the queue.
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

// A read source (handle: a descriptor; target: the main queue) or a signal source (handle: the
// signal number; any target, the default global queue for none). Sources start suspended. A signal
// source installs its own handler for the signal when it is created, so that a signal set to be
// ignored beforehand still reaches it; a signal that arrives before activation is delivered on
// activation. A signal source's handler runs on the thread that delivers the signal when the target
// queue has no idle worker and can start none. Null when the source cannot work: another target for
// a read source, a descriptor that cannot be watched, a signal that cannot be caught.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         uintptr_t mask, dispatch_queue_t queue);
// The handler is called with the source's context (dispatch_set_context) as its argument.
void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler);
// Only a source's context is used (its handler's argument); other objects ignore theirs.
void dispatch_set_context(dispatch_object_t object, void* context);
uintptr_t dispatch_source_get_handle(dispatch_source_t source);
// dispatch_activate starts a source, which is created inactive; a further call does nothing.
// dispatch_suspend stops the calls of a source's handler (one that has started runs to its end)
// until dispatch_resume has been called as often as dispatch_suspend: suspensions count.
// Meanwhile a read source's descriptor is not watched, and a signal is kept and delivered on the
// last resumption. dispatch_resume of a source that is inactive activates it instead; a
// resumption beyond the suspensions does nothing. For a queue (queues here are never inactive or
// suspended) the three do nothing.
void dispatch_activate(dispatch_object_t object);
void dispatch_suspend(dispatch_object_t object);
void dispatch_resume(dispatch_object_t object);
// No handler runs after it returns, except one that had already started.
void dispatch_source_cancel(dispatch_source_t source);

// Runs the main queue and the read sources on the calling (main) thread for ever. Only one thread
// runs them: a second caller waits for ever.
[[noreturn]] void dispatch_main();
