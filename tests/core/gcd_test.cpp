/*
 * Runs the GCD helpers on real dispatch queues and checks on which thread, how often and how soon
 * their blocks run. A test shares a heap-allocated Probe with its block, then pumps the main queue
 * through waitFor until the run count is reached or the time limit passes. Counts and thread flags
 * are read only afterwards, because background blocks run alongside the test.
 */
#include "core/GCD.hpp"

#include "platform/dispatch/Dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

using bh::GCD;
namespace dispatch = platform::dispatch;
using namespace std::chrono_literals;

namespace {

// Generous bound for waits that only fail when something is broken.
constexpr auto kPatience = 20s;

// The fields are atomic because a background block writes them while the test polls. hit() sets
// the thread flag before it raises runs, so a test that has seen the new count also sees the flag.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<bool> onMain{false};
    std::atomic<bool> offMain{false};
    void hit() {
        (dispatch::isMainThread() ? onMain : offMain) = true;
        ++runs;
    }
};

bool waitFor(const std::function<bool()>& done) { return dispatch::runUntil(done, kPatience); }

TEST(GCDTest, BackgroundRunsOffTheMainThread) {
    auto probe = std::make_shared<Probe>();
    GCD::doInBackground([probe] { probe->hit(); });
    ASSERT_TRUE(waitFor([&] { return probe->runs == 1; }));
    EXPECT_TRUE(probe->offMain);
    EXPECT_FALSE(probe->onMain);
}

TEST(GCDTest, ForegroundRunsOnTheMainQueueWhenItIsPumped) {
    auto probe = std::make_shared<Probe>();
    GCD::doInForeground([probe] { probe->hit(); });
    EXPECT_EQ(probe->runs, 0);  // nobody has pumped the main queue yet
    ASSERT_TRUE(waitFor([&] { return probe->runs == 1; }));
    EXPECT_TRUE(probe->onMain);
    EXPECT_FALSE(probe->offMain);
}

TEST(GCDTest, ForegroundAfterWaitsAtLeastItsDelay) {
    auto probe = std::make_shared<Probe>();
    const auto start = std::chrono::steady_clock::now();
    auto ranAt = std::make_shared<std::chrono::steady_clock::time_point>();
    // ranAt is a plain time_point, so the order inside the block matters: it is written before
    // hit() raises the atomic runs, and the test reads it only after seeing that count.
    GCD::doInForegroundAfter([probe, ranAt] {
        *ranAt = std::chrono::steady_clock::now();
        probe->hit();
    }, 0.3);
    ASSERT_TRUE(waitFor([&] { return probe->runs == 1; }));
    EXPECT_GE(*ranAt - start, 300ms);
    EXPECT_TRUE(probe->onMain);
}

TEST(GCDTest, BackgroundSyncWaitsForAQuickBlock) {
    auto probe = std::make_shared<Probe>();
    EXPECT_TRUE(GCD::doInBackgroundSync([probe] { probe->hit(); }, 30));
    EXPECT_EQ(probe->runs, 1);  // finished before the call returned
    EXPECT_TRUE(probe->offMain);
}

TEST(GCDTest, BackgroundSyncReturnsAtTheTimeOutWhileTheBlockGoesOn) {
    auto probe = std::make_shared<Probe>();
    dispatch::Semaphore release(0);
    const auto start = std::chrono::steady_clock::now();
    // The block outlives this call, so it captures copies and no references to locals. The copied
    // semaphore still shares its count with the test's one, which is how the later signal reaches
    // it.
    const bool finished = GCD::doInBackgroundSync([probe, release] {
        release.wait();  // holds until the test lets go
        probe->hit();
    }, 0.2);
    EXPECT_FALSE(finished);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(probe->runs, 0);

    release.signal();
    ASSERT_TRUE(waitFor([&] { return probe->runs == 1; }));
    EXPECT_TRUE(probe->offMain);
}

TEST(GCDTest, BackgroundSyncDoesNotWaitOutAThrowingBlock) {
    EXPECT_TRUE(GCD::doInBackgroundSync([] { throw std::runtime_error("block failed"); }, 60));
}

TEST(GCDTest, BackgroundEveryRepeats) {
    auto probe = std::make_shared<Probe>();
    GCD::doInBackgroundEvery([probe] { probe->hit(); }, 0.01);
    // The timer keeps firing while the test polls, so the count may jump past 3 between two looks;
    // an equality test could miss it.
    ASSERT_TRUE(waitFor([&] { return probe->runs >= 3; }));
    EXPECT_FALSE(probe->onMain);
}

TEST(GCDTest, ForegroundEveryRepeatsOnTheMainQueue) {
    auto probe = std::make_shared<Probe>();
    GCD::doInForegroundEvery([probe] { probe->hit(); }, 0.01);
    ASSERT_TRUE(waitFor([&] { return probe->runs >= 3; }));
    EXPECT_TRUE(probe->onMain);
    EXPECT_FALSE(probe->offMain);
}

TEST(GCDTest, ForegroundWhenPostsOnlyAfterTheFlagIsSet) {
    auto probe = std::make_shared<Probe>();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    GCD::doInForegroundWhen([probe] { probe->hit(); }, flag);
    dispatch::pumpFor(350ms);  // several polls with the flag still clear
    EXPECT_EQ(probe->runs, 0);

    dispatch::Queue::global().async([flag] { flag->store(true); });
    ASSERT_TRUE(waitFor([&] { return probe->runs == 1; }));
    EXPECT_TRUE(probe->onMain);
    dispatch::pumpFor(250ms);
    EXPECT_EQ(probe->runs, 1);  // posted once
}

TEST(GCDTest, DoOnceRunsOnlyTheFirstBlockEverPassed) {
    int first = 0;
    int second = 0;
    // Capturing locals by reference relies on doOnce running its block before it returns.
    GCD::doOnce([&] { ++first; });
    GCD::doOnce([&] { ++second; });
    GCD::doOnce([&] { ++first; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

}  // namespace
