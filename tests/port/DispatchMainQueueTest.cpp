/*
 * Tests the main dispatch queue and read sources run by the port's main loop. Tasks submitted to
 * the main queue or with SubmitAfter must run on the single thread LoopThread reports, in
 * submission order or in due-time order, never before their time. Read sources watch the fixture's
 * listening Unix socket and call their handler on that thread only while active, not suspended and
 * not cancelled. WaitForTwoLoopTurns gives the checks that nothing happened a point after which
 * the loop has had its chance to act. Each test calls LoopThread before it submits work.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DispatchDescriptor.h"
#include "DispatchMainLoop.h"
#include "port/Dispatch.h"
#include "port/DispatchTestSupport.h"
#include "support/TempDir.h"

namespace nimbrel::port {
namespace {

using testing::DispatchAsyncByReference;
using testing::KeepForProcess;
using testing::LoopThread;
using testing::SetEventHandlerByReference;
using testing::WaitUntil;

// Returns once the main loop has been through a full turn after the call: anything it was going
// to do with what was already pending has been done.
void WaitForTwoLoopTurns() {
    std::atomic<bool> done{false};
    auto second = [&done] { done = true; };
    // The first task queues the second from within the loop, so the second sits behind everything
    // pending when the first ran; its completion means all of that has been handled.
    auto first = [&second] { DispatchAsyncByReference(dispatch_get_main_queue(), second); };
    DispatchAsyncByReference(dispatch_get_main_queue(), first);
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
}

// Records the order and thread of each task; running flags any overlap, and the plain vectors
// depend on tasks running one at a time.
struct TaskLog {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<bool> running{false};
    std::atomic<bool> overlapped{false};
    std::atomic<int> finished{0};

    void Record(int index) {
        if (running.exchange(true)) {
            overlapped = true;
        }
        order.push_back(index);
        threads.push_back(std::this_thread::get_id());
        running = false;
        ++finished;
    }
};

TEST(DispatchMainQueue, RunsTasksInOrderOneAtATimeOnTheLoopThread) {
    const std::thread::id loopThread = LoopThread();
    constexpr int kTasks = 100;
    TaskLog log;
    struct Context {
        TaskLog* log;
        int index;
    };
    // Reserved, so that each context's address stays fixed from submission until its task runs.
    std::vector<Context> contexts;
    contexts.reserve(kTasks);
    std::vector<std::function<void()>> otherTasks;
    otherTasks.reserve(kTasks);
    // Submitted from two threads, so that each thread's order must survive.
    std::thread other([&] {
        for (int i = kTasks; i < 2 * kTasks; ++i) {
            otherTasks.emplace_back([&log, i] { log.Record(i); });
            DispatchAsyncByReference(dispatch_get_main_queue(), otherTasks.back());
        }
    });
    for (int i = 0; i < kTasks; ++i) {
        contexts.push_back({&log, i});
        dispatch_async_f(dispatch_get_main_queue(), &contexts.back(), [](void* raw) {
            auto* context = static_cast<Context*>(raw);
            context->log->Record(context->index);
        });
    }
    other.join();
    ASSERT_TRUE(WaitUntil([&] { return log.finished.load() == 2 * kTasks; }));

    EXPECT_FALSE(log.overlapped.load());
    int nextOwn = 0;
    int nextOther = kTasks;
    // Tasks 0 to 99 come from this thread and 100 to 199 from the other; the two streams may
    // interleave in any way, but each must keep its own order, tracked by its own counter.
    for (int index : log.order) {
        EXPECT_EQ(index, index < kTasks ? nextOwn++ : nextOther++);
    }
    for (const std::thread::id& thread : log.threads) {
        EXPECT_EQ(thread, loopThread);
    }
}

// A Unix-domain listener in a temporary directory, and clients that connect to it.
class DispatchReadSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        address.sun_family = AF_UNIX;
        const std::string path = directory.Join("s");
        // Copies at most one byte less than sun_path, and the value-initialised address leaves
        // that last byte zero, so the path stays terminated even if cut.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listener = OwnedDescriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(listener.Valid());
        ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A backlog of 16 holds the few clients that each test connects before anything accepts
        // them.
        ASSERT_EQ(listen(listener.Get(), 16), 0);
    }

    void Connect() {
        OwnedDescriptor client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(client.Valid());
        // A Unix stream connect completes against the backlog, so the connection waits there,
        // readable on the listener, until a handler accepts it; the client is kept open so that it
        // stays pending.
        ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        clients.push_back(std::move(client));
    }

    nimbrel::testing::TempDir directory;
    sockaddr_un address{};
    OwnedDescriptor listener;
    std::vector<OwnedDescriptor> clients;
};

// Timed tasks run on the loop thread in the order of their times, none before its time; one due
// sooner than the time the loop waits for wakes it.
TEST(DispatchMainQueue, RunsTimedTasksOnTheLoopThreadWhenTheirTimeHasCome) {
    using std::chrono::milliseconds;
    const std::thread::id loopThread = LoopThread();
    // Static: it is still waiting when the test ends.
    static std::atomic<bool> farTaskRan{false};
    // The hour-long task is still pending when the test ends and must not run early or hold up the
    // sooner tasks.
    MainLoop::Instance().SubmitAfter(std::chrono::hours(1), [] { farTaskRan = true; });

    struct Timed {
        milliseconds delay;
        milliseconds waited{0};
        bool onLoopThread = false;
    };
    // Submitted out of time order (300, 100, 200 ms), so running them in submission order would
    // fail the order check.
    Timed timed[] = {{milliseconds(300)}, {milliseconds(100)}, {milliseconds(200)}};
    std::vector<milliseconds> order;
    std::atomic<int> ran{0};
    const auto submitted = std::chrono::steady_clock::now();
    for (Timed& task : timed) {
        // ran is incremented last, so once it reaches 3 the test thread reads fields each task has
        // already written.
        MainLoop::Instance().SubmitAfter(task.delay, [&, submitted] {
            task.waited = std::chrono::duration_cast<milliseconds>(
                std::chrono::steady_clock::now() - submitted);
            task.onLoopThread = std::this_thread::get_id() == loopThread;
            order.push_back(task.delay);
            ++ran;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return ran.load() == 3; }));
    EXPECT_EQ(order,
              (std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(300)}));
    for (const Timed& task : timed) {
        SCOPED_TRACE(task.delay.count());
        // No task may run before its delay; running later is allowed.
        EXPECT_GE(task.waited, task.delay);
        EXPECT_TRUE(task.onLoopThread);
    }
    EXPECT_FALSE(farTaskRan.load());
}
TEST_F(DispatchReadSourceTest, AcceptsEachPendingConnectionOnTheLoopThread) {
    const std::thread::id loopThread = LoopThread();
    for (int i = 0; i < 3; ++i) {
        Connect();
    }
    std::atomic<int> accepted{0};
    std::atomic<bool> offLoopThread{false};
    // Three connections are already waiting on the listener before the source is created.
    dispatch_source_t source = KeepForProcess(dispatch_source_create(
        DISPATCH_SOURCE_TYPE_READ, listener.Get(), 0, dispatch_get_main_queue()));
    ASSERT_NE(source, nullptr);
    auto handler = [&] {
        if (std::this_thread::get_id() != loopThread) {
            offLoopThread = true;
        }
        // Each call accepts a single connection, so reaching 3 needs one call per waiting
        // connection.
        OwnedDescriptor connection(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.Valid()) {
            ++accepted;
        }
    };
    SetEventHandlerByReference(source, handler);

    WaitForTwoLoopTurns();
    // Connections are pending and the loop has turned twice, yet a source not yet activated must
    // run nothing.
    EXPECT_EQ(accepted.load(), 0) << "a source must start suspended";

    dispatch_activate(source);
    ASSERT_TRUE(WaitUntil([&] { return accepted.load() == 3; }));
    EXPECT_FALSE(offLoopThread.load());

    dispatch_source_cancel(source);
    // A connection made after cancellation is left unaccepted, and the two loop turns give the
    // loop its chance to act wrongly.
    Connect();
    WaitForTwoLoopTurns();
    EXPECT_EQ(accepted.load(), 3) << "no handler after cancellation";
}

// A source that is suspended runs no handler, however long connections wait; suspensions count,
// and a resumption beyond them, or of a cancelled source, does nothing.
TEST_F(DispatchReadSourceTest, RunsNoHandlerWhileSuspendedAndCountsSuspensions) {
    LoopThread();
    std::atomic<int> accepted{0};
    dispatch_source_t source = KeepForProcess(dispatch_source_create(
        DISPATCH_SOURCE_TYPE_READ, listener.Get(), 0, dispatch_get_main_queue()));
    ASSERT_NE(source, nullptr);
    auto acceptOne = [&] {
        OwnedDescriptor connection(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.Valid()) {
            ++accepted;
        }
    };
    SetEventHandlerByReference(source, acceptOne);
    // Connects one more client, lets the loop turn twice, then checks the exact count: the
    // WaitUntil lets a handler already started finish, and the equality catches one too many.
    const auto connectAndExpect = [&](int expected, const char* when) {
        SCOPED_TRACE(when);
        Connect();
        WaitForTwoLoopTurns();
        EXPECT_TRUE(WaitUntil([&] { return accepted.load() >= expected; }));
        EXPECT_EQ(accepted.load(), expected);
    };

    // Suspended before activation, so activation alone must not start the handler.
    dispatch_suspend(source);
    dispatch_activate(source);
    connectAndExpect(0, "suspended before its activation");
    dispatch_resume(source);
    // Resuming delivers the connection that waited through the suspension.
    EXPECT_TRUE(WaitUntil([&] { return accepted.load() == 1; })) << "the waiting connection";

    dispatch_suspend(source);
    dispatch_suspend(source);
    // Two suspensions need two resumptions: after one the count stays 1, and after the second both
    // waiting connections are accepted (1 + 2 = 3).
    connectAndExpect(1, "suspended twice");
    dispatch_resume(source);
    connectAndExpect(1, "resumed once of two");
    dispatch_resume(source);
    EXPECT_TRUE(WaitUntil([&] { return accepted.load() == 3; })) << "both waiting connections";

    // A resume with no suspension left changes nothing, and the next connection is accepted as
    // usual (4).
    dispatch_resume(source);
    connectAndExpect(4, "a resumption too many");

    dispatch_suspend(source);
    dispatch_source_cancel(source);
    // Once cancelled, resuming does not bring the handler back, so the count stays at 4.
    dispatch_resume(source);
    connectAndExpect(4, "cancelled while suspended, then resumed");
}

TEST_F(DispatchReadSourceTest, RefusesWhatItCannotWatch) {
    LoopThread();
    OwnedDescriptor regularFile(
        open(directory.Join("f").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_TRUE(regularFile.Valid());
    struct Case {
        const char* what;
        uintptr_t handle;
        dispatch_queue_t target;
    };
    // A global queue as target, a regular file, and a descriptor number that is not open must each
    // give no source.
    const Case cases[] = {
        {"a target other than the main queue", static_cast<uintptr_t>(listener.Get()),
         dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0)},
        {"a regular file", static_cast<uintptr_t>(regularFile.Get()), dispatch_get_main_queue()},
        {"a descriptor that is not open", 100000, dispatch_get_main_queue()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, c.handle, 0, c.target),
                  nullptr);
    }
}

}  // namespace
}  // namespace nimbrel::port
