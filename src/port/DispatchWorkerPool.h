#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace nimbrel::port {

// Starts `body` on a new detached thread; throws std::system_error when the system refuses one.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void StartDetachedThread(std::function<void()> body);

struct PoolLoad {
    std::size_t workers = 0;
    std::size_t pending = 0;
};

// The threads behind a concurrent queue. A worker is added whenever a task finds every worker
// busy, up to maxWorkers; past that, tasks wait in submission order. A worker that stays idle for
// the idle period ends, so that thread counts fall back after a burst without any periodic wake-up.
// A worker that runs out of tasks first polls for a new one for the spin period before it sleeps:
// on a request-per-connection server the next task usually comes within it, and taking it costs
// no wake-up (the spin follows a task, so an idle pool still never wakes).
// Workers are detached and share the pool's state, so neither the pool's destruction nor the
// process's exit waits for them.
class WorkerPool {
  public:
    static constexpr std::chrono::milliseconds kDefaultIdlePeriod{10'000};
    static constexpr std::chrono::microseconds kDefaultSpinPeriod{50};

    explicit WorkerPool(std::size_t maxWorkers, ThreadStarter starter = StartDetachedThread);

    // A refused thread leaves the task queued for the workers there are; with none, the next
    // submission tries again.
    void Submit(std::function<void()> task);

    // Applies to waits that start afterwards.
    void SetIdlePeriod(std::chrono::milliseconds period);
    // Applies to spins that start afterwards; zero sends idle workers straight to sleep.
    void SetSpinPeriod(std::chrono::microseconds period);
    PoolLoad Load() const;

  private:
    struct State;
    static void Work(State& state);
    void StartWorker();

    std::shared_ptr<State> _state;
    ThreadStarter _starter;
};

}  // namespace nimbrel::port
