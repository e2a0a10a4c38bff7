// The queue half of Dispatch.h: main, global and created queues, submission and dispatch_main.
#include "port/Dispatch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "DispatchMainLoop.h"
#include "DispatchObjects.h"
#include "DispatchThreadReport.h"

const dispatch_queue_attr_s _dispatch_queue_attr_concurrent{true};

namespace nimbrel::port {

namespace {

// A browser exchange holds a worker for up to 5 s; 64 workers keep other requests moving while a
// few such exchanges wait, and bound the threads a flood of connections can create.
constexpr std::size_t kMaxConcurrentWorkers = 64;

// A queue the program creates serves the program's own work, which may include the request that
// ends it: one worker stays from the queue's creation on, so that such work never waits for a
// thread start, which a thread limit can refuse for as long as it holds. Global queues are shared
// and keep none; a signal source's handler, which must not wait either, runs on the delivering
// thread when its queue gets no worker at once (DispatchSourceObject.cpp).
constexpr std::size_t kKeptWorkersOfCreatedQueue = 1;
constexpr std::size_t kKeptWorkersOfGlobalQueue = 0;

thread_local Queue* tCurrentQueue = nullptr;

struct GlobalQueueClass {
    intptr_t identifier;
    std::size_t slot;
};

// Priorities and quality-of-service classes that share a global queue.
constexpr std::array<GlobalQueueClass, 9> kGlobalQueueClasses{{
    {QOS_CLASS_USER_INTERACTIVE, 0},
    {DISPATCH_QUEUE_PRIORITY_HIGH, 1},
    {QOS_CLASS_USER_INITIATED, 1},
    {DISPATCH_QUEUE_PRIORITY_DEFAULT, 2},
    {QOS_CLASS_DEFAULT, 2},
    {DISPATCH_QUEUE_PRIORITY_LOW, 3},
    {QOS_CLASS_UTILITY, 3},
    {DISPATCH_QUEUE_PRIORITY_BACKGROUND, 4},
    {QOS_CLASS_BACKGROUND, 4},
}};

constexpr std::array<const char*, 5> kGlobalQueueLabels{
    "global.user-interactive", "global.high", "global.default", "global.low", "global.background"};

dispatch_queue_t GlobalQueue(std::size_t slot) {
    static const std::array<dispatch_queue_t, kGlobalQueueLabels.size()> queues = [] {
        std::array<dispatch_queue_t, kGlobalQueueLabels.size()> made{};
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = new ConcurrentQueue(kGlobalQueueLabels[i], kMaxConcurrentWorkers,
                                          kKeptWorkersOfGlobalQueue);
        }
        return made;
    }();
    return queues[slot];
}

PoolSystem ReportingRefusals(const std::string& label) {
    PoolSystem system;
    system.refused = [label](int errorNumber) {
        ThreadStartRefusals::Instance().Refused(label, errorNumber);
    };
    return system;
}

}  // namespace

void MainQueue::Submit(std::function<void()> task) {
    MainLoop::Instance().Submit(std::move(task));
}

bool MainQueue::TrySubmit(std::function<void()>& task) {
    Submit(std::move(task));
    return true;
}

ConcurrentQueue::ConcurrentQueue(std::string label, std::size_t maxWorkers, std::size_t keptWorkers)
    : Queue(std::move(label)), _pool(maxWorkers, keptWorkers, ReportingRefusals(Queue::label)) {}

void ConcurrentQueue::Submit(std::function<void()> task) {
    _pool.Submit([this, task = std::move(task)] {
        CurrentQueueScope scope(this);
        task();
    });
}

bool ConcurrentQueue::TrySubmit(std::function<void()>& task) {
    std::function<void()> scoped = [this, task] {
        CurrentQueueScope scope(this);
        task();
    };
    return _pool.TrySubmit(scoped);
}

CurrentQueueScope::CurrentQueueScope(Queue* queue) : _previous(tCurrentQueue) {
    tCurrentQueue = queue;
}

CurrentQueueScope::~CurrentQueueScope() {
    tCurrentQueue = _previous;
}

Queue* CurrentQueue() {
    return tCurrentQueue;
}

}  // namespace nimbrel::port

dispatch_queue_t dispatch_get_main_queue() {
    static dispatch_queue_t queue = new nimbrel::port::MainQueue();
    return queue;
}

dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags) {
    if (flags != 0) {
        return nullptr;
    }
    for (const auto& queueClass : nimbrel::port::kGlobalQueueClasses) {
        if (queueClass.identifier == identifier) {
            return nimbrel::port::GlobalQueue(queueClass.slot);
        }
    }
    return nullptr;
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
    const bool concurrent = attr != nullptr && attr->concurrent;
    return new nimbrel::port::ConcurrentQueue(label == nullptr ? "" : label,
                                              concurrent ? nimbrel::port::kMaxConcurrentWorkers : 1,
                                              nimbrel::port::kKeptWorkersOfCreatedQueue);
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
    const nimbrel::port::Queue* known = queue == DISPATCH_CURRENT_QUEUE_LABEL
                                            ? nimbrel::port::CurrentQueue()
                                            : nimbrel::port::QueueOf(queue);
    return known == nullptr ? "" : known->label.c_str();
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    if (queue != nullptr && work != nullptr) {
        nimbrel::port::QueueOf(queue)->Submit([context, work] { work(context); });
    }
}

void dispatch_main() {
    nimbrel::port::MainLoop::Instance().Run();
}
