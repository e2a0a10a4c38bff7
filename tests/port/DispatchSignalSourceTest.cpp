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

// A source under test and a probe source on the same queue, both counting their deliveries, for
// signals that are ignored first as the helper does. Signals travel in order, so once the probe's
// handler has run, a signal raised before the probe's has reached the source under test.
struct SourceAndProbe {
    SourceAndProbe(int signo, int probeSigno, dispatch_queue_t queue)
        : source(Make(signo, queue, delivered)),
          probe(Make(probeSigno, queue, probed)),
          probeSigno(probeSigno) {}

    // Raises the probe's signal and waits for its delivery.
    bool ProbeRoundTrip() {
        const int expected = probed.load() + 1;
        RaiseFromAnotherThread(probeSigno);
        return WaitUntil([&] { return probed.load() == expected; });
    }

    std::atomic<int> delivered{0};
    std::atomic<int> probed{0};
    const dispatch_source_t source;
    const dispatch_source_t probe;
    const int probeSigno;

  private:
    static dispatch_source_t Make(int signo, dispatch_queue_t queue, std::atomic<int>& count) {
        IgnoreSignal(signo);
        dispatch_source_t made =
            KeepForProcess(dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, signo, 0, queue));
        if (made != nullptr) {
            dispatch_set_context(made, &count);
            dispatch_source_set_event_handler_f(
                made, [](void* counter) { ++*static_cast<std::atomic<int>*>(counter); });
        }
        return made;
    }
};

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
    SourceAndProbe held(SIGUSR1, SIGUSR2, queue);
    ASSERT_NE(held.source, nullptr);
    ASSERT_NE(held.probe, nullptr);
    dispatch_activate(held.probe);

    RaiseFromAnotherThread(SIGUSR1);
    ASSERT_TRUE(held.ProbeRoundTrip());
    EXPECT_EQ(held.delivered.load(), 0) << "a source that is not active must not run its handler";

    dispatch_activate(held.source);
    EXPECT_TRUE(WaitUntil([&] { return held.delivered.load() == 1; }));
    dispatch_source_cancel(held.source);
    dispatch_source_cancel(held.probe);
}

// Signals that arrive while a source is suspended are kept, as one delivery, until the last of its
// suspensions has been resumed. A serial queue runs handlers in submission order, so a probe's
// handler that runs after the resumption shows that the resumption delivered nothing.
TEST(DispatchSignalSource, KeepsSignalsThatArriveWhileSuspendedUntilTheLastResumption) {
    static dispatch_queue_t queue = dispatch_queue_create("test.suspended", DISPATCH_QUEUE_SERIAL);
    SourceAndProbe kept(SIGALRM, SIGURG, queue);
    ASSERT_NE(kept.source, nullptr);
    ASSERT_NE(kept.probe, nullptr);
    dispatch_activate(kept.source);
    dispatch_activate(kept.probe);

    dispatch_suspend(kept.source);
    dispatch_suspend(kept.source);
    RaiseFromAnotherThread(SIGALRM);
    RaiseFromAnotherThread(SIGALRM);
    ASSERT_TRUE(kept.ProbeRoundTrip());
    dispatch_resume(kept.source);
    ASSERT_TRUE(kept.ProbeRoundTrip());
    EXPECT_EQ(kept.delivered.load(), 0) << "still suspended once";

    dispatch_resume(kept.source);
    EXPECT_TRUE(WaitUntil([&] { return kept.delivered.load() == 1; }));
    ASSERT_TRUE(kept.ProbeRoundTrip());
    EXPECT_EQ(kept.delivered.load(), 1) << "the signals that waited are one delivery";

    RaiseFromAnotherThread(SIGALRM);
    EXPECT_TRUE(WaitUntil([&] { return kept.delivered.load() == 2; })) << "delivered at once again";
    dispatch_source_cancel(kept.source);
    dispatch_source_cancel(kept.probe);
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
