#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace nimbrel::port {

// Starts `body` on a new detached thread; 0, or the error number when the system refuses a thread
// (EAGAIN under a thread limit, ENOMEM when no stack can be mapped).
using ThreadStarter = std::function<int(std::function<void()> body)>;
int StartDetachedThread(std::function<void()> body);

// Calls `call` once, no earlier than `delay` from now, on a thread that exists already: a thread
// start that was just refused must not need a new thread to be tried again.
using RetryTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> call)>;
// On the main loop (dispatch_main), which every program of this port runs.
void RetryOnMainLoop(std::chrono::milliseconds delay, std::function<void()> call);

// What a pool asks of the system; tests pass their own.
struct PoolSystem {
    ThreadStarter startThread = StartDetachedThread;
    // Empty: a refused start is tried again only when a task is submitted.
    RetryTimer retryLater = RetryOnMainLoop;
    // Told the error number of every refused start, on the thread that met it, no lock held.
    std::function<void(int errorNumber)> refused;
};

struct PoolLoad {
    std::size_t workers = 0;
    std::size_t pending = 0;
};

// The threads behind a concurrent queue. A worker is added whenever a task finds every worker
// busy, up to maxWorkers; past that, tasks wait in submission order. A worker that stays idle for
// the idle period ends, so that thread counts fall back after a burst without any periodic wake-up;
// the kept workers, started with the pool, never end, so that the pool can take a task without a
// thread start, which a thread limit can refuse for as long as it holds. A refused start leaves
// the task queued for the workers there are and is tried again, on the retry timer, for as long as
// the pool still lacks a worker; nothing is scheduled while it lacks none, so an idle pool never
// wakes.
// Workers are detached and share the pool's state, so neither the pool's destruction nor the
// process's exit waits for them.
class WorkerPool {
  public:
    static constexpr std::chrono::milliseconds kDefaultIdlePeriod{10'000};
    // The first retry of a refused start comes after the shortest period, each further one after
    // twice the previous period, up to the longest: a thread that another process gives back is
    // used soon, while a limit that holds for long costs one failing clone and one wake-up of the
    // main loop ten times a second.
    static constexpr std::chrono::milliseconds kStartRetryFirstPeriod{10};
    static constexpr std::chrono::milliseconds kStartRetryLongestPeriod{100};

    // keptWorkers is at most maxWorkers.
    explicit WorkerPool(std::size_t maxWorkers, std::size_t keptWorkers = 0,
                        PoolSystem system = {});

    void Submit(std::function<void()> task);
    // Queues the task only when a worker takes it without waiting for a busy one: an idle worker,
    // or one started for it. False, with `task` left as it was, when every worker is busy and no
    // thread can be started.
    bool TrySubmit(std::function<void()>& task);

    // Applies to waits that start afterwards.
    void SetIdlePeriod(std::chrono::milliseconds period);
    PoolLoad Load() const;

  private:
    struct State;
    using StatePtr = std::shared_ptr<State>;
    enum class WorkerKind { Kept, Ordinary };

    static void Work(State& state, WorkerKind kind);
    static void StartNeededWorkers(const StatePtr& state);
    static bool StartWorker(const StatePtr& state, WorkerKind kind);
    static void Retry(const StatePtr& state);

    StatePtr _state;
};

}  // namespace nimbrel::port
