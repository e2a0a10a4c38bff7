#include "port/DispatchWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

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

// Idle workers poll before they sleep, and a submission that a polling worker will see wakes no
// one. Whatever the spin period, every task must run, whether it arrives while workers poll, as
// they give up polling, or while they sleep; and the workers must still end when idle.
TEST(DispatchWorkerPoolSpin, NoTaskIsLeftBehindAndIdleWorkersStillEnd) {
    constexpr int kSubmitters = 4;
    constexpr int kRounds = 200;
    for (const auto spin : {std::chrono::microseconds(0), std::chrono::microseconds(1),
                            std::chrono::microseconds(50), std::chrono::microseconds(5'000)}) {
        SCOPED_TRACE("spin period " + std::to_string(spin.count()) + " us");
        WorkerPool pool(8);
        pool.SetSpinPeriod(spin);
        pool.SetIdlePeriod(std::chrono::milliseconds(20));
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
