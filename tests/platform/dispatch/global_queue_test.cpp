/*
 * Stresses the global queues from the main thread and checks their labels, their threads and the
 * conversion of seconds into durations. The two stress tests put their work in a Group and wait
 * for it with a long bound, so a starved pool shows up as a failed wait instead of a hung run. The
 * other tests use sync, which lets their tasks write straight into locals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace d = platform::dispatch;
using namespace std::chrono_literals;

namespace {

// Generous bound: only a deadlock gets near it.
constexpr auto kBound = 60s;

// Indexed with a counter modulo 4, so 64 tasks spread as 16 per priority.
const d::Priority kPriorities[] = {d::Priority::High, d::Priority::Default, d::Priority::Low,
                                   d::Priority::Background};

}  // namespace

TEST(GlobalQueues, SixtyFourTasksBlockedOnLaterTasksAllComplete) {
    constexpr int kTasks = 64;
    struct Shared {
        // The sized constructor builds the elements one by one. Filling from a prototype would
        // make copies, and Semaphore copies share one count.
        std::vector<d::Semaphore> gates = std::vector<d::Semaphore>(kTasks);  // one count each
        std::atomic<int> passed{0};
    };
    auto shared = std::make_shared<Shared>();
    d::Group group;
    for (int i = 0; i < kTasks; ++i)
        group.async(d::Queue::global(kPriorities[i % 4]), [shared, i] {
            shared->gates[i].wait();
            ++shared->passed;
        });
    // Posted behind every waiter: a pool that does not grow never reaches them.
    for (int i = 0; i < kTasks; ++i)
        group.async(d::Queue::global(kPriorities[(i + 1) % 4]), [shared, i] { shared->gates[i].signal(); });
    ASSERT_TRUE(group.wait(kBound));
    EXPECT_EQ(shared->passed.load(), kTasks);
}

TEST(GlobalQueues, NestedSyncSixtyFourDeepCompletesAndPropagatesTheInnermostException) {
    constexpr int kDepth = 64;
    auto reached = std::make_shared<std::atomic<int>>(0);
    std::function<void(int)> step = [&step, reached](int depth) {
        ++*reached;
        if (depth == kDepth) throw std::runtime_error("bottom");
        // sync returns only after the deeper step has ended, so depth 64 keeps 63 outer calls
        // waiting. Depth 1 goes to index 1, Default, and depth 4 wraps to High.
        d::Queue::global(kPriorities[depth % 4]).sync([&step, depth] { step(depth + 1); });
    };
    d::Group group;
    auto what = std::make_shared<std::string>();
    group.async(d::Queue::global(), [&step, what] {
        // Caught inside the task: an exception that escapes a group task is only logged and would
        // not reach the test.
        try {
            step(1);
        } catch (const std::runtime_error& e) {
            *what = e.what();
        }
    });
    ASSERT_TRUE(group.wait(kBound));
    // The count is raised before the throw, so level 64 is included.
    EXPECT_EQ(reached->load(), kDepth);
    EXPECT_EQ(*what, "bottom");
}

TEST(GlobalQueues, TasksSeeTheirQueueLabelAndAreNotOnTheMainThread) {
    const std::pair<d::Priority, const char*> table[] = {{d::Priority::High, "global.high"},
                                                        {d::Priority::Default, "global.default"},
                                                        {d::Priority::Low, "global.low"},
                                                        {d::Priority::Background, "global.background"}};
    for (const auto& [priority, label] : table) {
        d::Queue q = d::Queue::global(priority);
        EXPECT_EQ(q.label(), label);
        EXPECT_TRUE(q == d::Queue::global(priority));
        std::string seen;
        bool onMain = true;
        q.sync([&] {
            seen = d::currentQueueLabel();
            onMain = d::isMainThread();
        });
        EXPECT_EQ(seen, label);
        EXPECT_FALSE(onMain);
    }
    EXPECT_EQ(d::Queue::global().label(), "global.default");
}

TEST(Dispatch, FromSecondsClampsAndConverts) {
    EXPECT_EQ(d::fromSeconds(-1.0), d::Duration::zero());
    EXPECT_EQ(d::fromSeconds(std::nan("")), d::Duration::zero());
    EXPECT_EQ(d::fromSeconds(0.25), std::chrono::milliseconds(250));
    EXPECT_EQ(d::fromSeconds(10.0), std::chrono::seconds(10));
    // Saturates instead of overflowing, and a wait that long still works as a deadline.
    d::Duration huge = d::fromSeconds(1e300);
    EXPECT_GE(huge, std::chrono::hours(24 * 365 * 50));
    d::Semaphore s(1);
    // The count of one is there to take, so this returns at once despite the huge bound.
    EXPECT_TRUE(s.wait(huge));
}
