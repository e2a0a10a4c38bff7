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

struct dispatch_queue_s {
    explicit dispatch_queue_s(std::string label) : label(std::move(label)) {}
    virtual ~dispatch_queue_s() = default;
    dispatch_queue_s(const dispatch_queue_s&) = delete;
    dispatch_queue_s& operator=(const dispatch_queue_s&) = delete;

    virtual void Submit(std::function<void()> task) = 0;
    // Submits the task only when a thread takes it without waiting for a busy worker or for a
    // thread start that may be refused; false, with `task` left as it was, otherwise.
    virtual bool TrySubmit(std::function<void()>& task) = 0;

    const std::string label;
};

namespace nimbrel::port {

// The main queue: its tasks run on the thread inside dispatch_main, which needs no start.
class MainQueue final : public dispatch_queue_s {
  public:
    MainQueue() : dispatch_queue_s("main") {}
    void Submit(std::function<void()> task) override;
    bool TrySubmit(std::function<void()>& task) override;
};

class ConcurrentQueue final : public dispatch_queue_s {
  public:
    // A refused thread start of the queue goes to the process's thread-start report.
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
    explicit CurrentQueueScope(dispatch_queue_t queue);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

  private:
    dispatch_queue_t _previous;
};

dispatch_queue_t CurrentQueue();

}  // namespace nimbrel::port
