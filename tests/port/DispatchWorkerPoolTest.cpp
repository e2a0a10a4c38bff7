#include "port/DispatchWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <semaphore>
#include <system_error>

#include "port/DispatchTestSupport.h"

namespace nimbrel::port {
namespace {

using testing::WaitUntil;

// A pool whose thread starts fail while `refuseThreads` is set, as under a thread limit.
class DispatchWorkerPoolTest : public ::testing::Test {
  protected:
    std::atomic<bool> refuseThreads{false};
    std::atomic<int> ran{0};
    WorkerPool pool{4, [this](std::function<void()> body) {
                        if (refuseThreads.load()) {
                            throw std::system_error(EAGAIN, std::generic_category());
                        }
                        StartDetachedThread(std::move(body));
                    }};
};

TEST_F(DispatchWorkerPoolTest, WithoutWorkersTheTaskWaitsForTheNextSubmission) {
    refuseThreads = true;
    pool.Submit([this] { ++ran; });
    EXPECT_EQ(pool.Load().workers, 0u);
    EXPECT_EQ(pool.Load().pending, 1u);

    refuseThreads = false;
    pool.Submit([this] { ++ran; });
    EXPECT_TRUE(WaitUntil([this] { return ran.load() == 2; }));
}

TEST_F(DispatchWorkerPoolTest, BusyWorkerTakesTheTaskThatFoundNoNewThread) {
    std::binary_semaphore release(0);
    std::atomic<bool> firstStarted{false};
    pool.Submit([&] {
        firstStarted = true;
        release.acquire();
        ++ran;
    });
    ASSERT_TRUE(WaitUntil([&] { return firstStarted.load(); }));

    refuseThreads = true;
    pool.Submit([this] { ++ran; });
    EXPECT_EQ(pool.Load().workers, 1u);
    EXPECT_EQ(pool.Load().pending, 1u);

    release.release();
    EXPECT_TRUE(WaitUntil([this] { return ran.load() == 2; }));
}

}  // namespace
}  // namespace nimbrel::port
