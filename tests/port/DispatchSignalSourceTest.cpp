#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "DispatchObjects.h"
#include "port/Dispatch.h"
#include "port/DispatchTestSupport.h"

namespace nimbrel::port {
namespace {

using testing::KeepForProcess;
using testing::SetEventHandlerByReference;
using testing::WaitUntil;

// As the helper does: the signal's default action is switched off before the source exists, and
// the signal comes from another thread of the process.
void IgnoreSignal(int signo) {
    signal(signo, SIG_IGN);
}
void RaiseFromAnotherThread(int signo) {
    std::thread([signo] { raise(signo); }).join();
}

struct Deliveries {
    std::atomic<int> count{0};
    std::atomic<bool> offTarget{false};
    std::string targetLabel;
};

void CountDelivery(void* context) {
    auto* deliveries = static_cast<Deliveries*>(context);
    if (deliveries->targetLabel != dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL)) {
        deliveries->offTarget = true;
    }
    ++deliveries->count;
}

TEST(DispatchSignalSource, DeliversEachIgnoredSignalToItsTargetQueue) {
    static dispatch_queue_t queue =
        dispatch_queue_create("test.signals", DISPATCH_QUEUE_CONCURRENT);
    Deliveries deliveries;
    deliveries.targetLabel = dispatch_queue_get_label(queue);
    IgnoreSignal(SIGTERM);
    dispatch_source_t source =
        KeepForProcess(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGTERM, 0, queue));
    ASSERT_NE(source, nullptr);
    dispatch_set_context(source, &deliveries);
    dispatch_source_set_event_handler_f(source, CountDelivery);
    dispatch_resume(source);

    for (int expected = 1; expected <= 3; ++expected) {
        RaiseFromAnotherThread(SIGTERM);
        ASSERT_TRUE(WaitUntil([&] { return deliveries.count.load() == expected; }));
    }
    EXPECT_FALSE(deliveries.offTarget.load());
    EXPECT_EQ(dispatch_source_get_handle(source), static_cast<uintptr_t>(SIGTERM));
    dispatch_source_cancel(source);
}

TEST(DispatchSignalSource, HoldsASignalThatArrivesBeforeActivation) {
    static dispatch_queue_t queue = dispatch_queue_create("test.held", DISPATCH_QUEUE_CONCURRENT);
    IgnoreSignal(SIGUSR1);
    IgnoreSignal(SIGUSR2);
    std::atomic<int> held{0};
    std::atomic<int> probe{0};
    dispatch_source_t heldSource =
        KeepForProcess(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGUSR1, 0, queue));
    dispatch_source_t probeSource =
        KeepForProcess(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGUSR2, 0, queue));
    ASSERT_NE(heldSource, nullptr);
    ASSERT_NE(probeSource, nullptr);
    auto countHeld = [&held] { ++held; };
    auto countProbe = [&probe] { ++probe; };
    SetEventHandlerByReference(heldSource, countHeld);
    SetEventHandlerByReference(probeSource, countProbe);
    dispatch_activate(probeSource);

    // Signals travel in order, so once the probe's has arrived, the held one has too.
    RaiseFromAnotherThread(SIGUSR1);
    RaiseFromAnotherThread(SIGUSR2);
    ASSERT_TRUE(WaitUntil([&] { return probe.load() == 1; }));
    EXPECT_EQ(held.load(), 0) << "a suspended source must not run its handler";

    dispatch_activate(heldSource);
    EXPECT_TRUE(WaitUntil([&] { return held.load() == 1; }));
    dispatch_source_cancel(heldSource);
    dispatch_source_cancel(probeSource);
}

// A queue that gets no thread at once, as a global queue whose workers are busy when the thread
// limit refuses another.
class QueueWithoutThreads final : public Queue {
  public:
    QueueWithoutThreads() : Queue("test.without-threads") {}
    void Submit(std::function<void()> /*task*/) override { ++submitted; }
    bool TrySubmit(std::function<void()>& /*task*/) override { return false; }
    std::atomic<int> submitted{0};
};

TEST(DispatchSignalSource, RunsTheHandlerOnTheDeliveringThreadWhenItsQueueGetsNoThread) {
    static QueueWithoutThreads& queue = *new QueueWithoutThreads();
    Deliveries deliveries;
    deliveries.targetLabel = queue.label;
    IgnoreSignal(SIGHUP);
    dispatch_source_t source =
        KeepForProcess(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGHUP, 0, &queue));
    ASSERT_NE(source, nullptr);
    dispatch_set_context(source, &deliveries);
    dispatch_source_set_event_handler_f(source, CountDelivery);
    dispatch_resume(source);

    RaiseFromAnotherThread(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return deliveries.count.load() == 1; }));
    EXPECT_FALSE(deliveries.offTarget.load()) << "the handler runs as work of its queue";
    EXPECT_EQ(queue.submitted.load(), 0) << "nothing is left waiting for a thread";
    dispatch_source_cancel(source);
}

// The relay's thread takes no signal while it waits, but a handler that runs on it (its queue got
// no thread) may raise a signal at its own thread: that one must arrive as well.
TEST(DispatchSignalSource, ASignalRaisedByAHandlerOnTheDeliveringThreadArrives) {
    static QueueWithoutThreads& withoutThreads = *new QueueWithoutThreads();
    static dispatch_queue_t queue = dispatch_queue_create("test.raised", DISPATCH_QUEUE_CONCURRENT);
    IgnoreSignal(SIGALRM);
    IgnoreSignal(SIGVTALRM);
    dispatch_source_t raising = KeepForProcess(
        dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGALRM, 0, &withoutThreads));
    dispatch_source_t raised =
        KeepForProcess(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGVTALRM, 0, queue));
    ASSERT_NE(raising, nullptr);
    ASSERT_NE(raised, nullptr);
    dispatch_source_set_event_handler_f(raising, [](void*) { raise(SIGVTALRM); });
    std::atomic<int> arrived{0};
    auto countArrival = [&arrived] { ++arrived; };
    SetEventHandlerByReference(raised, countArrival);
    dispatch_resume(raising);
    dispatch_resume(raised);

    RaiseFromAnotherThread(SIGALRM);
    EXPECT_TRUE(WaitUntil([&] { return arrived.load() == 1; }));
    dispatch_source_cancel(raising);
    dispatch_source_cancel(raised);
}

TEST(DispatchSignalSource, RefusesSignalsThatCannotBeCaught) {
    for (uintptr_t signo :
         {uintptr_t{0}, uintptr_t{SIGKILL}, uintptr_t{SIGSTOP}, uintptr_t{NSIG}}) {
        SCOPED_TRACE(signo);
        EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, signo, 0, nullptr), nullptr);
    }
}

// "quit" and SIGTERM end the helper with exit() while other threads still work; the queues'
// objects must let the process end with the status the handler chose.
TEST(DispatchSignalSourceDeathTest, HandlerExitsWhileWorkersAndTheLoopRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Never destroyed, like the helper's own process-wide objects: exit() runs while
            // the workers still wait on it.
            static std::promise<void>& never = *new std::promise<void>();
            static std::shared_future<void>& forever =
                *new std::shared_future<void>(never.get_future().share());
            dispatch_queue_t runner =
                dispatch_queue_create("test.runner", DISPATCH_QUEUE_CONCURRENT);
            for (int i = 0; i < 4; ++i) {
                dispatch_async_f(runner, nullptr, [](void*) { forever.wait(); });
            }
            std::thread([] { dispatch_main(); }).detach();

            IgnoreSignal(SIGTERM);
            dispatch_source_t source = dispatch_source_create(
                DISPATCH_SOURCE_TYPE_SIGNAL, SIGTERM, 0,
                dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
            dispatch_source_set_event_handler_f(source, [](void*) { std::exit(128 + SIGTERM); });
            dispatch_resume(source);
            RaiseFromAnotherThread(SIGTERM);
            forever.wait();
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}

}  // namespace
}  // namespace nimbrel::port
