#include "DispatchWorkerPool.h"

#include <errno.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "DispatchMainLoop.h"
#include "DispatchTask.h"

namespace nimbrel::port {

struct WorkerPool::State {
    State(std::size_t maxWorkers, std::size_t keptWorkers, PoolSystem system)
        : maxWorkers(maxWorkers), keptWorkers(keptWorkers), system(std::move(system)) {}

    const std::size_t maxWorkers;
    const std::size_t keptWorkers;
    const PoolSystem system;
    mutable std::mutex mutex;
    std::condition_variable taskAdded;
    std::deque<std::function<void()>> pending;
    std::size_t workers = 0;
    // Kept workers alive or still starting.
    std::size_t keptStarted = 0;
    // Workers that will look at the pending tasks without being started: idle ones and ones
    // still starting. A task beyond their number needs a new worker.
    std::size_t available = 0;
    bool retryScheduled = false;
    std::chrono::milliseconds retryPeriod = kStartRetryFirstPeriod;
    std::chrono::milliseconds idlePeriod = kDefaultIdlePeriod;

    // The functions below are called with the mutex held.

    // Queues the task; true when it should have a worker started for it now.
    bool Push(std::function<void()> task) {
        pending.push_back(std::move(task));
        if (pending.size() <= available) {
            taskAdded.notify_one();
            return false;
        }
        // A scheduled retry starts whatever is lacking by then; a start now would most likely
        // meet the same refusal.
        return workers < maxWorkers && !retryScheduled;
    }

    // The worker the pool lacks, if any.
    std::optional<WorkerKind> Shortfall() const {
        if (keptStarted < keptWorkers) {
            return WorkerKind::Kept;
        }
        if (pending.size() > available && workers < maxWorkers) {
            return WorkerKind::Ordinary;
        }
        return std::nullopt;
    }

    void Reserve(WorkerKind kind) {
        ++workers;
        ++available;
        if (kind == WorkerKind::Kept) {
            ++keptStarted;
        }
    }

    void Release(WorkerKind kind) {
        --workers;
        --available;
        if (kind == WorkerKind::Kept) {
            --keptStarted;
        }
    }

    // False when an ordinary worker has been idle for the idle period; a kept one waits untimed.
    bool WaitForTask(std::unique_lock<std::mutex>& lock, WorkerKind kind) {
        const auto hasTask = [this] { return !pending.empty(); };
        if (kind == WorkerKind::Kept) {
            taskAdded.wait(lock, hasTask);
            return true;
        }
        return taskAdded.wait_for(lock, idlePeriod, hasTask);
    }
};

int StartDetachedThread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return 0;
    } catch (const std::system_error& error) {
        return error.code().value();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

void RetryOnMainLoop(std::chrono::milliseconds delay, std::function<void()> call) {
    MainLoop::Instance().SubmitAfter(delay, std::move(call));
}

WorkerPool::WorkerPool(std::size_t maxWorkers, std::size_t keptWorkers, PoolSystem system) {
    maxWorkers = maxWorkers == 0 ? 1 : maxWorkers;
    _state =
        std::make_shared<State>(maxWorkers, std::min(keptWorkers, maxWorkers), std::move(system));
    StartNeededWorkers(_state);
}

void WorkerPool::Submit(std::function<void()> task) {
    {
        std::lock_guard lock(_state->mutex);
        if (!_state->Push(std::move(task))) {
            return;
        }
    }
    StartNeededWorkers(_state);
}

bool WorkerPool::TrySubmit(std::function<void()>& task) {
    State& state = *_state;
    {
        std::lock_guard lock(state.mutex);
        if (state.pending.size() < state.available) {
            state.Push(std::move(task));
            return true;
        }
        if (state.workers >= state.maxWorkers) {
            return false;
        }
        state.Reserve(WorkerKind::Ordinary);
    }
    if (!StartWorker(_state, WorkerKind::Ordinary)) {
        return false;
    }
    Submit(std::move(task));
    return true;
}

void WorkerPool::StartNeededWorkers(const StatePtr& state) {
    for (;;) {
        WorkerKind kind{};
        {
            std::lock_guard lock(state->mutex);
            const std::optional<WorkerKind> lacking = state->Shortfall();
            if (!lacking) {
                state->retryPeriod = kStartRetryFirstPeriod;
                return;
            }
            kind = *lacking;
            state->Reserve(kind);
        }
        if (!StartWorker(state, kind)) {
            return;
        }
    }
}

// The worker has been reserved; a refusal gives the reservation back.
bool WorkerPool::StartWorker(const StatePtr& state, WorkerKind kind) {
    int error = 0;
    try {
        error = state->system.startThread([state, kind] { Work(*state, kind); });
    } catch (...) {
        error = ENOMEM;  // the body could not be copied
    }
    if (error == 0) {
        return true;
    }
    std::optional<std::chrono::milliseconds> retryAfter;
    {
        std::lock_guard lock(state->mutex);
        state->Release(kind);
        if (state->system.retryLater && !state->retryScheduled && state->Shortfall()) {
            state->retryScheduled = true;
            retryAfter = state->retryPeriod;
            state->retryPeriod = std::min(2 * state->retryPeriod, kStartRetryLongestPeriod);
        }
    }
    if (retryAfter) {
        state->system.retryLater(*retryAfter, [state] { Retry(state); });
    }
    if (state->system.refused) {
        state->system.refused(error);
    }
    return false;
}

void WorkerPool::Retry(const StatePtr& state) {
    {
        std::lock_guard lock(state->mutex);
        state->retryScheduled = false;
    }
    StartNeededWorkers(state);
}

void WorkerPool::Work(State& state, WorkerKind kind) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (!state.WaitForTask(lock, kind)) {
            state.Release(kind);
            return;
        }
        std::function<void()> task = std::move(state.pending.front());
        state.pending.pop_front();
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

PoolLoad WorkerPool::Load() const {
    std::lock_guard lock(_state->mutex);
    return {_state->workers, _state->pending.size()};
}

}  // namespace nimbrel::port
