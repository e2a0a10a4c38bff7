#include "port/DispatchWorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "port/DispatchTask.h"

namespace nimbrel::port {

struct WorkerPool::State {
    explicit State(std::size_t maxWorkers) : maxWorkers(maxWorkers) {}

    const std::size_t maxWorkers;
    mutable std::mutex mutex;
    std::condition_variable taskAdded;
    std::deque<std::function<void()>> pending;
    std::size_t workers = 0;
    // Workers that will look at the pending tasks without being started: idle ones and ones
    // still starting. A task beyond their number needs a new worker.
    std::size_t available = 0;
    // Idle workers that poll `pendingCount` instead of sleeping: a task they will see needs no
    // wake-up system call.
    std::size_t spinning = 0;
    // The size of `pending`, readable without the mutex by spinning workers.
    std::atomic<std::size_t> pendingCount{0};
    std::chrono::milliseconds idlePeriod = kDefaultIdlePeriod;
    std::chrono::microseconds spinPeriod = kDefaultSpinPeriod;

    // Polls for a task without the mutex for up to the spin period. Every worker that leaves the
    // spin looks at `pending` under the mutex, so a task whose submission skipped the notification
    // is never left behind. True when a task is pending on return.
    bool SpinForTask(std::unique_lock<std::mutex>& lock) {
        if (spinPeriod.count() <= 0) {
            return false;
        }
        ++spinning;
        const auto deadline = std::chrono::steady_clock::now() + spinPeriod;
        lock.unlock();
        while (pendingCount.load(std::memory_order_relaxed) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            // Gives the CPU to a runnable thread (the submitter, on a busy machine) between polls.
            std::this_thread::yield();
        }
        lock.lock();
        --spinning;
        return !pending.empty();
    }
};

void StartDetachedThread(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

WorkerPool::WorkerPool(std::size_t maxWorkers, ThreadStarter starter)
    : _state(std::make_shared<State>(maxWorkers == 0 ? 1 : maxWorkers)),
      _starter(std::move(starter)) {}

void WorkerPool::Submit(std::function<void()> task) {
    State& state = *_state;
    {
        std::lock_guard lock(state.mutex);
        state.pending.push_back(std::move(task));
        state.pendingCount.store(state.pending.size(), std::memory_order_relaxed);
        if (state.pending.size() <= state.available) {
            if (state.pending.size() > state.spinning) {
                state.taskAdded.notify_one();
            }
            return;
        }
        if (state.workers >= state.maxWorkers) {
            return;
        }
        ++state.workers;
        ++state.available;
    }
    StartWorker();
}

void WorkerPool::StartWorker() {
    try {
        _starter([state = _state] { Work(*state); });
    } catch (...) {
        std::lock_guard lock(_state->mutex);
        --_state->workers;
        --_state->available;
    }
}

void WorkerPool::Work(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (state.pending.empty() && !state.SpinForTask(lock) &&
            !state.taskAdded.wait_for(lock, state.idlePeriod,
                                      [&state] { return !state.pending.empty(); })) {
            --state.available;
            --state.workers;
            return;
        }
        std::function<void()> task = std::move(state.pending.front());
        state.pending.pop_front();
        state.pendingCount.store(state.pending.size(), std::memory_order_relaxed);
        --state.available;
        lock.unlock();
        RunTask(task);
        // The task's captures may submit or lock on destruction: release them unlocked.
        task = nullptr;
        lock.lock();
        ++state.available;
    }
}

void WorkerPool::SetIdlePeriod(std::chrono::milliseconds period) {
    std::lock_guard lock(_state->mutex);
    _state->idlePeriod = period;
}

void WorkerPool::SetSpinPeriod(std::chrono::microseconds period) {
    std::lock_guard lock(_state->mutex);
    _state->spinPeriod = period;
}

PoolLoad WorkerPool::Load() const {
    std::lock_guard lock(_state->mutex);
    return {_state->workers, _state->pending.size()};
}

}  // namespace nimbrel::port
