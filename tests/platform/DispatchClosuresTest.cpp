/*
 * Tests that DispatchAsync and SetEventHandler accept move-only callables on libdispatch queues.
 * Async work runs once on the queue it was given, and its capture is freed afterwards. A signal
 * source's handler keeps its capture alive across repeated events.
 */
#include "platform/DispatchClosures.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/Dispatch.h"
#include "port/DispatchTestSupport.h"

namespace nimbrel::platform {
namespace {

using port::testing::KeepForProcess;
using port::testing::WaitUntil;

// Each callable owns its own capture (move-only), and the test watches when that capture is
// freed.
TEST(DispatchClosures, AsyncRunsEachCallableOnceOnItsQueueAndThenFreesIt) {
    static dispatch_queue_t queue =
        dispatch_queue_create("test.closures", DISPATCH_QUEUE_CONCURRENT);
    constexpr int kCallables = 20;
    std::mutex mutex;
    std::vector<int> runs(kCallables, 0);
    std::vector<std::string> labels(kCallables);
    std::vector<std::weak_ptr<int>> captures;
    for (int i = 0; i < kCallables; ++i) {
        // The unique_ptr makes the callable move-only, and the weak_ptr kept outside expires only
        // once the callable and its capture are destroyed.
        auto capture = std::make_unique<std::shared_ptr<int>>(std::make_shared<int>(i + 1));
        captures.emplace_back(*capture);
        DispatchAsync(queue, [&, i, capture = std::move(capture)] {
            std::lock_guard lock(mutex);
            // Adding i + 1 means runs[i] equals i + 1 only after exactly one run with its own
            // capture; a second run would give 2(i + 1).
            runs[i] += **capture;
            labels[i] = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        });
    }
    // Waits until every capture has expired, which happens only once each callable has been run
    // and then destroyed.
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::weak_ptr<int>& capture : captures) {
            if (!capture.expired()) {
                return false;
            }
        }
        return true;
    })) << "every callable is freed once it has run";
    std::lock_guard lock(mutex);
    for (int i = 0; i < kCallables; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i], i + 1) << "ran once, with its own capture";
        EXPECT_EQ(labels[i], "test.closures");
    }
}

// The handler is called for every event with its captures, which stay alive between events.
TEST(DispatchClosures, EventHandlerRunsForEveryEventWithItsCaptures) {
    static dispatch_queue_t queue =
        dispatch_queue_create("test.closure-events", DISPATCH_QUEUE_CONCURRENT);
    // SIGUSR2 is ignored so that raising it does not end the process, while the dispatch signal
    // source still counts each delivery.
    signal(SIGUSR2, SIG_IGN);
    dispatch_source_t source =
        KeepForProcess(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGUSR2, 0, queue));
    ASSERT_NE(source, nullptr);
    std::atomic<int> events{0};
    auto step = std::make_unique<int>(5);
    SetEventHandler(source, [&events, step = std::move(step)] { events += *step; });
    dispatch_resume(source);

    // Each raise adds the captured step of 5, so the total reads 5, 10 and 15 in turn only if the
    // same capture survives between events.
    for (int expected = 5; expected <= 15; expected += 5) {
        std::thread([] { raise(SIGUSR2); }).join();
        ASSERT_TRUE(WaitUntil([&] { return events.load() == expected; }));
    }
    dispatch_source_cancel(source);
}

}  // namespace
}  // namespace nimbrel::platform
