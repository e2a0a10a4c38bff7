#include "DispatchWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "port/DispatchTestSupport.h"

namespace nimbrel::port {
namespace {

using testing::LoopThread;
using testing::WaitUntil;

// The system as a pool sees it: thread starts refused (EAGAIN, as under a thread limit) while
// `refuseThreads` is set; retries that the test runs when it chooses; the refusals reported.
class FakePoolSystem {
  public:
    std::atomic<bool> refuseThreads{false};
    std::atomic<int> startAttempts{0};

    PoolSystem Make() {
        PoolSystem system;
        system.startThread = [this](std::function<void()> body) {
            ++startAttempts;
            return refuseThreads.load() ? EAGAIN : StartDetachedThread(std::move(body));
        };
        system.retryLater = [this](std::chrono::milliseconds delay, std::function<void()> call) {
            std::lock_guard lock(_mutex);
            _delays.push_back(delay);
            _retries.push_back(std::move(call));
        };
        system.refused = [this](int errorNumber) {
            std::lock_guard lock(_mutex);
            _refusals.push_back(errorNumber);
        };
        return system;
    }

    std::size_t RetriesWaiting() {
        std::lock_guard lock(_mutex);
        return _retries.size();
    }

    // Runs the retries scheduled so far, as the timer would once their time has come.
    void RunRetries() {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(_mutex);
            due.swap(_retries);
        }
        for (auto& retry : due) {
            retry();
        }
    }

    std::vector<std::chrono::milliseconds> Delays() {
        std::lock_guard lock(_mutex);
        return _delays;
    }

    std::vector<int> Refusals() {
        std::lock_guard lock(_mutex);
        return _refusals;
    }

  private:
    std::mutex _mutex;
    std::vector<std::function<void()>> _retries;
    std::vector<std::chrono::milliseconds> _delays;
    std::vector<int> _refusals;
};

// Tasks that hold their worker until released.
class Holds {
  public:
    std::function<void()> Task() {
        return [this] {
            ++_started;
            _release.acquire();
            ++_finished;
        };
    }
    int Started() const { return _started.load(); }
    // Lets `count` of the tasks end, and waits until they have: nothing of the holds is touched
    // after that.
    bool Release(int count) {
        const int target = _finished.load() + count;
        _release.release(count);
        return WaitUntil([&] { return _finished.load() == target; });
    }

  private:
    std::atomic<int> _started{0};
    std::atomic<int> _finished{0};
    std::counting_semaphore<64> _release{0};
};

class DispatchWorkerPoolTest : public ::testing::Test {
  protected:
    FakePoolSystem system;
    std::atomic<int> ran{0};
    std::function<void()> CountRun() {
        return [this] { ++ran; };
    }
};

TEST_F(DispatchWorkerPoolTest, RefusedStartIsRetriedOnTheTimerUntilAThreadComes) {
    using std::chrono::milliseconds;
    WorkerPool pool(4, 0, system.Make());
    system.refuseThreads = true;
    pool.Submit(CountRun());
    EXPECT_EQ(pool.Load().workers, 0u);
    EXPECT_EQ(pool.Load().pending, 1u);
    EXPECT_EQ(system.Refusals(), std::vector<int>{EAGAIN});
    ASSERT_EQ(system.RetriesWaiting(), 1u);

    // With a retry on its way, a further task neither tries a start of its own nor adds a timer.
    pool.Submit(CountRun());
    EXPECT_EQ(system.startAttempts.load(), 1);
    EXPECT_EQ(system.RetriesWaiting(), 1u);

    for (int refused = 0; refused < 5; ++refused) {
        system.RunRetries();
        ASSERT_EQ(system.RetriesWaiting(), 1u) << "still refused: tried again later";
    }
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(system.Delays(),
              (std::vector<milliseconds>{milliseconds(10), milliseconds(20), milliseconds(40),
                                         milliseconds(80), milliseconds(100), milliseconds(100)}));

    system.refuseThreads = false;
    system.RunRetries();
    EXPECT_TRUE(WaitUntil([this] { return ran.load() == 2; }));
    EXPECT_EQ(system.RetriesWaiting(), 0u) << "nothing lacking, nothing scheduled";

    // The next refusal is tried again after the shortest period.
    const std::size_t workers = pool.Load().workers;
    system.refuseThreads = true;
    Holds holds;
    for (std::size_t i = 0; i <= workers; ++i) {
        pool.Submit(holds.Task());
    }
    ASSERT_EQ(system.RetriesWaiting(), 1u);
    EXPECT_EQ(system.Delays().back(), milliseconds(10));
    ASSERT_TRUE(holds.Release(static_cast<int>(workers) + 1));
}

TEST_F(DispatchWorkerPoolTest, BusyWorkerTakesTheTaskThatFoundNoNewThread) {
    WorkerPool pool(4, 0, system.Make());
    Holds holds;
    pool.Submit(holds.Task());
    ASSERT_TRUE(WaitUntil([&] { return holds.Started() == 1; }));

    system.refuseThreads = true;
    pool.Submit(CountRun());
    EXPECT_EQ(pool.Load().workers, 1u);
    EXPECT_EQ(pool.Load().pending, 1u);
    EXPECT_EQ(system.RetriesWaiting(), 1u);

    ASSERT_TRUE(holds.Release(1));
    EXPECT_TRUE(WaitUntil([this] { return ran.load() == 1; }));
    // The retry that was on its way finds nothing lacking and ends the retries.
    system.RunRetries();
    EXPECT_EQ(system.RetriesWaiting(), 0u);
    EXPECT_EQ(system.startAttempts.load(), 2);
}

// A kept worker is what lets a pool at its thread limit take work without a start.
TEST_F(DispatchWorkerPoolTest, KeptWorkerServesUnderRefusalAndOutlivesTheIdlePeriod) {
    WorkerPool pool(4, 1, system.Make());
    pool.SetIdlePeriod(std::chrono::milliseconds(1));
    EXPECT_EQ(pool.Load().workers, 1u) << "started with the pool, before any task";

    Holds holds;
    for (int i = 0; i < 3; ++i) {
        pool.Submit(holds.Task());
    }
    ASSERT_TRUE(WaitUntil([&] { return holds.Started() == 3; }));
    EXPECT_EQ(pool.Load().workers, 3u);
    ASSERT_TRUE(holds.Release(3));
    ASSERT_TRUE(WaitUntil([&] { return pool.Load().workers == 1; }));

    system.refuseThreads = true;
    const int attemptsBefore = system.startAttempts.load();
    pool.Submit(CountRun());
    EXPECT_TRUE(WaitUntil([this] { return ran.load() == 1; }));
    EXPECT_EQ(system.startAttempts.load(), attemptsBefore);
    EXPECT_EQ(pool.Load().workers, 1u);
    EXPECT_TRUE(system.Refusals().empty());
}

TEST_F(DispatchWorkerPoolTest, RefusedKeptWorkerIsStartedByTheRetry) {
    system.refuseThreads = true;
    WorkerPool pool(4, 1, system.Make());
    EXPECT_EQ(pool.Load().workers, 0u);
    ASSERT_EQ(system.RetriesWaiting(), 1u) << "a missing kept worker is lacking without any task";

    system.refuseThreads = false;
    system.RunRetries();
    EXPECT_EQ(pool.Load().workers, 1u);
    EXPECT_EQ(system.RetriesWaiting(), 0u);
    pool.Submit(CountRun());
    EXPECT_TRUE(WaitUntil([this] { return ran.load() == 1; }));
}

// Whether TrySubmit hands the task over, in each state the pool can be in when it is called.
TEST_F(DispatchWorkerPoolTest, TrySubmitTakesTheTaskOnlyWhenAThreadTakesItAtOnce) {
    struct Case {
        const char* name;
        std::size_t maxWorkers;
        std::size_t keptWorkers;
        int busyWorkers;
        bool refuseThreads;
        bool taken;
        int startAttempts;
    };
    const Case cases[] = {
        {"an idle worker", 4, 1, 0, true, true, 0},
        {"a worker started for it", 4, 0, 0, false, true, 1},
        {"every worker busy, a start refused", 4, 1, 1, true, false, 1},
        {"no worker, a start refused", 4, 0, 0, true, false, 1},
        {"every worker busy at the maximum", 1, 1, 1, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePoolSystem caseSystem;
        WorkerPool pool(c.maxWorkers, c.keptWorkers, caseSystem.Make());
        Holds holds;
        for (int i = 0; i < c.busyWorkers; ++i) {
            pool.Submit(holds.Task());
        }
        ASSERT_TRUE(WaitUntil([&] { return holds.Started() == c.busyWorkers; }));
        caseSystem.refuseThreads = c.refuseThreads;
        const int attemptsBefore = caseSystem.startAttempts.load();

        std::atomic<bool> taskRan{false};
        std::function<void()> task = [&taskRan] { taskRan = true; };
        EXPECT_EQ(pool.TrySubmit(task), c.taken);
        EXPECT_EQ(caseSystem.startAttempts.load() - attemptsBefore, c.startAttempts);
        if (c.taken) {
            EXPECT_TRUE(WaitUntil([&] { return taskRan.load(); }));
        } else {
            EXPECT_EQ(pool.Load().pending, 0u) << "a refused task is not queued";
            EXPECT_EQ(caseSystem.RetriesWaiting(), 0u) << "nothing of the pool's lacks a thread";
            ASSERT_TRUE(task) << "the caller gets the task back";
            task();
            EXPECT_TRUE(taskRan.load());
        }
        ASSERT_TRUE(holds.Release(c.busyWorkers));
    }
}

// The real timer: the main loop retries a refused start without any further submission.
TEST(DispatchWorkerPoolRetry, MainLoopRetriesARefusedStart) {
    LoopThread();
    std::atomic<int> refusalsLeft{3};
    std::atomic<int> attempts{0};
    PoolSystem system;
    system.startThread = [&](std::function<void()> body) {
        ++attempts;
        return refusalsLeft.fetch_sub(1) > 0 ? EAGAIN : StartDetachedThread(std::move(body));
    };
    WorkerPool pool(2, 0, system);
    std::atomic<bool> ran{false};
    pool.Submit([&ran] { ran = true; });
    EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
    EXPECT_EQ(attempts.load(), 4);
}

// Tasks that arrive while workers finish, go to sleep or end at their idle period must all run,
// and the workers must still end once idle. A zero idle period ends a worker as soon as it finds
// nothing to do, so every gap between submissions races a worker's end with a new task.
TEST(DispatchWorkerPoolIdle, NoTaskIsLeftBehindAndIdleWorkersStillEnd) {
    constexpr int kSubmitters = 4;
    constexpr int kRounds = 200;
    for (const auto idle : {std::chrono::milliseconds(0), std::chrono::milliseconds(1),
                            std::chrono::milliseconds(20)}) {
        SCOPED_TRACE("idle period " + std::to_string(idle.count()) + " ms");
        WorkerPool pool(8);
        pool.SetIdlePeriod(idle);
        std::atomic<int> ran{0};
        std::vector<std::thread> submitters;
        for (int s = 0; s < kSubmitters; ++s) {
            submitters.emplace_back([&pool, &ran, s] {
                for (int round = 0; round < kRounds; ++round) {
                    pool.Submit([&ran] { ++ran; });
                    // Gaps of varying length let the workers reach every stage of their idling.
                    if ((round + s) % 7 == 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(round % 60));
                    }
                }
            });
        }
        for (std::thread& submitter : submitters) {
            submitter.join();
        }
        EXPECT_TRUE(WaitUntil([&ran] { return ran.load() == kSubmitters * kRounds; }))
            << ran.load() << " tasks ran";
        EXPECT_TRUE(WaitUntil([&pool] { return pool.Load().workers == 0; }))
            << pool.Load().workers << " workers left";
    }
}

}  // namespace
}  // namespace nimbrel::port
