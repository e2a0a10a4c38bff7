/*
 * Tests the dispatch port's queues: concurrent queues that run tasks in parallel up to 64 workers
 * and shrink back to one idle worker, serial queues that keep submission order, a queue that
 * survives a throwing task, global queues shared between priorities and QoS classes, and queue
 * labels. Tasks are handed over by reference, so each test keeps its lambdas alive and waits with
 * WaitUntil until they have finished. GetQueueLoad and SetQueueIdlePeriod reach the worker counts
 * and idle period that the public calls do not show.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

#include "DispatchControl.h"
#include "port/Dispatch.h"
#include "port/DispatchTestSupport.h"

namespace nimbrel::port {
namespace {

using testing::DispatchAsyncByReference;
using testing::WaitUntil;

// Queues are never released, as in the helper itself; the tests keep theirs in statics so that the
// leak checker sees them reachable.

// Submits `count` tasks that each wait until all of them have started; only a queue that runs
// them on `count` threads at once lets them all see the full count.
void RunTasksThatNeedEachOther(dispatch_queue_t queue, int count) {
    std::atomic<int> started{0};
    std::atomic<int> sawAll{0};
    std::atomic<int> finished{0};
    auto task = [&] {
        ++started;
        // If WaitUntil gives up, the task still finishes but does not count in sawAll, so a queue
        // that runs fewer tasks at once fails the final check instead of hanging.
        if (WaitUntil([&] { return started.load() == count; })) {
            ++sawAll;
        }
        ++finished;
    };
    for (int i = 0; i < count; ++i) {
        DispatchAsyncByReference(queue, task);
    }
    // Waiting on finished rather than sawAll keeps the function from returning while tasks still
    // use the counters they capture.
    ASSERT_TRUE(WaitUntil([&] { return finished.load() == count; }));
    EXPECT_EQ(sawAll.load(), count);
}

TEST(DispatchConcurrentQueue, RunsTasksInParallel) {
    static dispatch_queue_t queue =
        dispatch_queue_create("test.parallel", DISPATCH_QUEUE_CONCURRENT);
    ASSERT_NE(queue, nullptr);
    RunTasksThatNeedEachOther(queue, 10);
}

TEST(DispatchConcurrentQueue, CapsWorkersAt64AndQueuesTheRest) {
    static dispatch_queue_t queue = dispatch_queue_create("test.cap", DISPATCH_QUEUE_CONCURRENT);
    constexpr int kTasks = 65;
    // Every task blocks on the gate, so the first 64 occupy every worker and the 65th has to wait
    // as pending.
    std::counting_semaphore<kTasks> gate(0);
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> finishedBeforeLastStarted{-1};
    auto task = [&] {
        // fetch_add returns the count before the increment, so only the 65th task to start records
        // how many had finished by then.
        if (started.fetch_add(1) == kTasks - 1) {
            finishedBeforeLastStarted = finished.load();
        }
        gate.acquire();
        ++finished;
    };
    for (int i = 0; i < kTasks; ++i) {
        DispatchAsyncByReference(queue, task);
    }
    ASSERT_TRUE(WaitUntil([&] { return started.load() == kTasks - 1; }));
    ASSERT_TRUE(WaitUntil([&] {
        const PoolLoad load = GetQueueLoad(queue);
        return load.workers == 64 && load.pending == 1;
    }));
    EXPECT_EQ(started.load(), kTasks - 1);

    // One permit lets one task finish and free a worker; the queued task then starts and must see
    // exactly 1 finished, showing it waited for a worker rather than getting a 65th thread.
    gate.release(1);
    ASSERT_TRUE(WaitUntil([&] { return finishedBeforeLastStarted.load() != -1; }));
    EXPECT_EQ(finishedBeforeLastStarted.load(), 1);
    gate.release(kTasks - 1);
    ASSERT_TRUE(WaitUntil([&] { return finished.load() == kTasks; }));
    EXPECT_EQ(GetQueueLoad(queue).workers, 64u);
}

// A created queue keeps one worker; the others end when idle.
TEST(DispatchConcurrentQueue, IdleWorkersEndAndTheQueueServesAgain) {
    static dispatch_queue_t queue = dispatch_queue_create("test.idle", DISPATCH_QUEUE_CONCURRENT);
    // A 50 ms idle period lets the extra workers end quickly enough for the test to watch.
    SetQueueIdlePeriod(queue, std::chrono::milliseconds(50));
    std::atomic<int> started{0};
    std::counting_semaphore<8> gate(0);
    auto task = [&] {
        ++started;
        gate.acquire();
    };
    for (int i = 0; i < 8; ++i) {
        DispatchAsyncByReference(queue, task);
    }
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 8; }));
    // Eight blocked tasks hold one worker each.
    EXPECT_EQ(GetQueueLoad(queue).workers, 8u);
    gate.release(8);
    ASSERT_TRUE(WaitUntil([&] { return GetQueueLoad(queue).workers == 1; }));

    // Three tasks that need each other show that the queue grows again from its one remaining
    // worker.
    RunTasksThatNeedEachOther(queue, 3);
}

TEST(DispatchConcurrentQueue, SerialQueueRunsOneTaskAtATimeInOrder) {
    static dispatch_queue_t queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
    constexpr int kTasks = 200;
    std::vector<int> order;
    std::atomic<bool> running{false};
    std::atomic<bool> overlapped{false};
    std::atomic<int> finished{0};
    // Reserved up front so that emplace_back never reallocates and moves a lambda the queue still
    // refers to.
    std::vector<std::function<void()>> tasks;
    tasks.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        tasks.emplace_back([&, i] {
            // exchange flags any task that starts before another has cleared running; order is
            // written without a lock and depends on the serial queue running one task at a time.
            if (running.exchange(true)) {
                overlapped = true;
            }
            order.push_back(i);
            running = false;
            ++finished;
        });
        DispatchAsyncByReference(queue, tasks.back());
    }
    ASSERT_TRUE(WaitUntil([&] { return finished.load() == kTasks; }));
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(DispatchConcurrentQueue, ThrowingTaskLeavesTheQueueServing) {
    static dispatch_queue_t queue = dispatch_queue_create("test.throwing", DISPATCH_QUEUE_SERIAL);
    std::atomic<bool> ranAfter{false};
    // The captureless lambdas convert to function pointers; the first throws, and the second, on
    // the same serial queue, must still run.
    dispatch_async_f(queue, nullptr, [](void*) { throw std::runtime_error("task failure"); });
    dispatch_async_f(queue, &ranAfter,
                     [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); });
    ASSERT_TRUE(WaitUntil([&] { return ranAfter.load(); }));
}

TEST(DispatchGlobalQueue, PrioritiesAndClassesShareQueues) {
    struct Case {
        intptr_t identifier;
        intptr_t sameAs;
    };
    // Each legacy priority must give the same queue as its QoS class, and the five cases must be
    // five distinct queues.
    const Case cases[] = {
        {DISPATCH_QUEUE_PRIORITY_DEFAULT, QOS_CLASS_DEFAULT},
        {DISPATCH_QUEUE_PRIORITY_HIGH, QOS_CLASS_USER_INITIATED},
        {DISPATCH_QUEUE_PRIORITY_LOW, QOS_CLASS_UTILITY},
        {DISPATCH_QUEUE_PRIORITY_BACKGROUND, QOS_CLASS_BACKGROUND},
        {QOS_CLASS_USER_INTERACTIVE, QOS_CLASS_USER_INTERACTIVE},
    };
    std::vector<dispatch_queue_t> distinct;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        dispatch_queue_t queue = dispatch_get_global_queue(c.identifier, 0);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(queue, dispatch_get_global_queue(c.sameAs, 0));
        for (dispatch_queue_t other : distinct) {
            EXPECT_NE(queue, other);
        }
        distinct.push_back(queue);
    }
    // An identifier that is neither a priority nor a class, and nonzero flags, both give no queue.
    EXPECT_EQ(dispatch_get_global_queue(7, 0), nullptr);
    EXPECT_EQ(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 1), nullptr);
}

TEST(DispatchGlobalQueue, TaskSeesTheLabelOfItsQueue) {
    dispatch_queue_t queue = dispatch_get_global_queue(QOS_CLASS_BACKGROUND, 0);
    std::mutex mutex;
    std::string seen;
    std::atomic<bool> done{false};
    auto task = [&] {
        {
            std::lock_guard lock(mutex);
            // Inside a task the current-queue label is that of the queue running it; the mutex
            // guards seen between the task and the test thread.
            seen = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        }
        done = true;
    };
    DispatchAsyncByReference(queue, task);
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, dispatch_queue_get_label(queue));
    // On the test thread, which is not running a queue task, the current label is empty, as is the
    // label of a queue created without one.
    EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "");
    static dispatch_queue_t unlabelled = dispatch_queue_create(nullptr, nullptr);
    EXPECT_STREQ(dispatch_queue_get_label(unlabelled), "");
}

}  // namespace
}  // namespace nimbrel::port
