#pragma once

// The objects behind the dispatch handles, shared by the queue, source and main-loop units.

#include <cstddef>
#include <functional>
#include <string>

#include "DispatchWorkerPool.h"
#include "port/Dispatch.h"

struct dispatch_queue_attr_s {
    bool concurrent;
};

struct dispatch_source_type_s {
    enum class Kind { Read, Signal } kind;
};

namespace nimbrel::port {

// What every queue behind a dispatch_queue_t is.
class Queue : public dispatch_queue_s {
  public:
    explicit Queue(std::string label) : label(std::move(label)) {}

    virtual void Submit(std::function<void()> task) = 0;
    // Submits the task only when a thread takes it without waiting for a busy worker or for a
    // thread start that may be refused; false, with `task` left as it was, otherwise.
    virtual bool TrySubmit(std::function<void()>& task) = 0;

    const std::string label;
};

// Every dispatch_queue_t is made by this port, so the handle is always one of its queues.
inline Queue* QueueOf(dispatch_queue_t queue) {
    return static_cast<Queue*>(queue);
}

// The main queue: its tasks run on the thread inside dispatch_main, which needs no start.
class MainQueue final : public Queue {
  public:
    MainQueue() : Queue("main") {}
    void Submit(std::function<void()> task) override;
    bool TrySubmit(std::function<void()>& task) override;
};

class ConcurrentQueue final : public Queue {
  public:
    // The first refused thread start of any queue in the process goes to the system log.
    ConcurrentQueue(std::string label, std::size_t maxWorkers, std::size_t keptWorkers);
    void Submit(std::function<void()> task) override;
    bool TrySubmit(std::function<void()>& task) override;
    WorkerPool& Pool() { return _pool; }

  private:
    WorkerPool _pool;
};

// Makes `queue` the answer to "which queue runs me" on this thread while the holder lives.
class CurrentQueueScope {
  public:
    explicit CurrentQueueScope(Queue* queue);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

  private:
    Queue* _previous;
};

Queue* CurrentQueue();

}  // namespace nimbrel::port
