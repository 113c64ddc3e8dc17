/*
 * Covers the building blocks around the queues: exceptions through sync, delayed tasks, pumping,
 * groups, semaphores and once. The usual pattern is to hold a task at a semaphore, check the state
 * while it is blocked, then signal and wait with a long bound. Where the main queue takes part,
 * the test waits with runUntil instead of blocking, because main-queue work needs the main thread
 * to pump. Handles of semaphores and groups are captured by value, and their copies act on the
 * same shared state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"

namespace d = platform::dispatch;
using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 60s;  // only a hang gets near it

// A type of its own, so catching it shows that sync rethrows the original exception and not just a
// runtime_error with the same text.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// ---- sync

TEST(Sync, PropagatesTheTaskExceptionAndTheQueueKeepsWorking) {
    const d::Queue queues[] = {d::Queue::global(d::Priority::High), d::Queue::global(d::Priority::Background),
                               d::Queue::serial("thrower"), d::Queue::main()};
    for (const auto& q : queues) {
        SCOPED_TRACE(q.label());
        // From the main thread (inline for the main queue) ...
        try {
            // The text is built inside the task, so it also tells which queue the task ran under.
            q.sync([] { throw Failure("from " + d::currentQueueLabel()); });
            ADD_FAILURE() << "no exception";
        } catch (const Failure& e) {
            EXPECT_EQ(std::string(e.what()), "from " + q.label());
        }
        // ... and from a worker.
        auto caught = std::make_shared<std::string>();
        // The worker sets this atomic after writing the plain string. Once the test reads true,
        // the string is complete and can be read without a lock.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        d::Queue::global().async([q, caught, finished] {
            try {
                q.sync([] { throw Failure("again"); });
            } catch (const Failure& e) {
                *caught = e.what();
            }
            *finished = true;
        });
        // Pumps instead of blocking: when q is the main queue, the worker's sync can finish only
        // if this thread runs its task.
        ASSERT_TRUE(d::runUntil([finished] { return finished->load(); }, kBound));
        EXPECT_EQ(*caught, "again");
        int after = 0;
        q.sync([&after] { after = 1; });
        EXPECT_EQ(after, 1);
    }
}

// ---- after

TEST(After, WaitsAtLeastTheDelayOnEveryKindOfQueue) {
    const d::Queue queues[] = {d::Queue::global(), d::Queue::serial("timed"), d::Queue::main()};
    for (const auto& q : queues) {
        SCOPED_TRACE(q.label());
        auto fired = std::make_shared<std::atomic<bool>>(false);
        auto label = std::make_shared<std::string>();
        auto firedAt = std::make_shared<d::Clock::time_point>();
        // Taken before the timer is set, so the measured gap cannot come out shorter than the real
        // delay.
        auto start = d::Clock::now();
        d::after(40ms, q, [fired, label, firedAt] {
            *firedAt = d::Clock::now();
            *label = d::currentQueueLabel();
            *fired = true;
        });
        ASSERT_TRUE(d::runUntil([fired] { return fired->load(); }, kBound));
        EXPECT_GE(*firedAt - start, 40ms);
        EXPECT_EQ(*label, q.label());
    }
}

TEST(After, MainQueueTimersFireInDeadlineOrderAndZeroDelayIsNotInline) {
    std::vector<std::string> order;
    d::Queue main = d::Queue::main();
    d::after(60ms, main, [&] { order.push_back("late"); });
    d::after(20ms, main, [&] { order.push_back("early"); });
    // Has the same delay as the timer set just before it, so its deadline is no earlier and it
    // must fire second.
    d::after(20ms, main, [&] { order.push_back("early2"); });
    d::after(0ms, main, [&] { order.push_back("now"); });
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(d::runUntil([&] { return order.size() == 4; }, kBound));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "early2", "late"}));
}

TEST(After, PumpForPumpsAtLeastItsDurationAndEndsDespiteABusyQueue) {
    bool fired = false;
    d::after(10ms, d::Queue::main(), [&] { fired = true; });
    auto start = d::Clock::now();
    d::pumpFor(50ms);
    EXPECT_GE(d::Clock::now() - start, 50ms);
    EXPECT_TRUE(fired);

    // A task that keeps re-posting itself must not keep the pump running for ever.
    auto keepGoing = std::make_shared<std::atomic<bool>>(true);
    // The function refers to itself through a weak pointer. A strong one would be a cycle that
    // keeps the function alive for ever.
    auto repost = std::make_shared<std::function<void()>>();
    *repost = [keepGoing, weak = std::weak_ptr<std::function<void()>>(repost)] {
        // Posts a copy of the function, and only while the owner exists and the flag is set, so
        // clearing the flag ends the chain.
        if (auto self = weak.lock(); self && keepGoing->load()) d::Queue::main().async(*self);
    };
    d::Queue::main().async(*repost);
    d::pumpFor(20ms);  // hangs (and times out) when only an empty queue ends the pump
    // The copy still in the queue now runs once without posting another, so the drain leaves the
    // main queue empty.
    keepGoing->store(false);
    d::drainMain();
}

// ---- groups

TEST(Group, TimedWaitIsFalseWhileATaskIsBlockedAndTrueAfter) {
    d::Semaphore gate;
    d::Group group;
    group.async(d::Queue::global(), [gate] { gate.wait(); });
    group.async(d::Queue::serial("g"), [] {});
    // The serial task can finish, but the one at the gate still counts, so the wait has to time
    // out.
    EXPECT_FALSE(group.wait(50ms));
    gate.signal();
    EXPECT_TRUE(group.wait(kBound));
    EXPECT_TRUE(group.wait(0ms));  // empty now
}

TEST(Group, NotifyRunsOnItsQueueOnceTheGroupIsEmpty) {
    d::Group group;
    d::Semaphore gate;
    // Adds one to the group by hand. With the blocked task the count is 2, and after the gate
    // opens it is still 1.
    group.enter();
    group.async(d::Queue::global(), [gate] { gate.wait(); });
    std::vector<std::string> events;
    group.notify(d::Queue::main(), [&] { events.push_back("notified on " + d::currentQueueLabel()); });
    gate.signal();
    EXPECT_TRUE(group.wait(50ms) == false);  // the manual enter still holds it
    // Nothing to run yet: the notification is posted only when the count reaches zero, which takes
    // the leave below.
    EXPECT_EQ(d::drainMain(), 0u);
    group.leave();
    EXPECT_TRUE(d::runUntil([&] { return !events.empty(); }, kBound));
    EXPECT_EQ(events, (std::vector<std::string>{"notified on main"}));

    // Notify on an empty group is posted at once, still not inline.
    group.notify(d::Queue::main(), [&] { events.push_back("empty"); });
    // Still 1, because the new notification waits in the main queue until the drain.
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(d::drainMain(), 1u);
    EXPECT_EQ(events.back(), "empty");
}

TEST(Group, LeavesWhenTheTaskThrowsAndRejectsAnUnbalancedLeave) {
    // Set up before the task is posted, so that the log line written on the worker is captured.
    platform::log::Capture capture;
    d::Group group;
    group.async(d::Queue::global(), [] { throw std::runtime_error("task failed"); });
    // Success here shows that a throwing task leaves its group as a normal one does.
    EXPECT_TRUE(group.wait(kBound));
    EXPECT_EQ(capture.count("dispatch: task on queue \"global.default\" threw: task failed"), 1u);
    EXPECT_THROW(group.leave(), std::logic_error);
    // A refused leave must not change the count, so a balanced pair works afterwards and the group
    // is empty again.
    group.enter();
    group.leave();
    EXPECT_TRUE(group.wait(0ms));
}

TEST(Group, CopiesShareOneGroupThatOutlivesTheWaiter) {
    d::Semaphore gate, notified;
    {
        // Both handles go out of scope while the task is still blocked, yet the notification has
        // to fire after the gate opens.
        d::Group group;
        d::Group copy = group;
        copy.async(d::Queue::global(), [gate] { gate.wait(); });
        group.notify(d::Queue::global(), [notified] { notified.signal(); });
        EXPECT_FALSE(copy.wait(10ms));
    }
    gate.signal();
    EXPECT_TRUE(notified.wait(kBound));
}

// ---- semaphores

TEST(Semaphore, TimedWaitTakesTheCountOrTimesOut) {
    d::Semaphore zero;
    EXPECT_FALSE(zero.wait(20ms));
    // No one is waiting, so the signal is kept as a count, which the next wait takes even with a
    // zero timeout.
    zero.signal();
    EXPECT_TRUE(zero.wait(0ms));

    d::Semaphore two(2);
    // The count goes from 2 to 1 to 0, and the third wait finds nothing and times out.
    EXPECT_TRUE(two.wait(0ms));
    EXPECT_TRUE(two.wait(0ms));
    EXPECT_FALSE(two.wait(10ms));

    EXPECT_THROW(d::Semaphore(-1), std::invalid_argument);
}

TEST(Semaphore, ASignalAfterTheWaiterGaveUpIsHarmless) {
    d::Semaphore done;
    {
        // The task holds copies of these, so their shared state outlasts this scope and the late
        // signal still has something to act on.
        d::Semaphore reply;
        d::Semaphore release;
        d::Queue::global().async([reply, release, done] {
            release.wait();
            reply.signal();  // the waiter is gone by now
            done.signal();
        });
        // Has to time out: the task cannot signal reply before release is signalled on the next
        // line.
        EXPECT_FALSE(reply.wait(10ms));
        release.signal();
    }
    EXPECT_TRUE(done.wait(kBound));
}

TEST(Semaphore, WakesAWaiterBlockedOnAnotherThread) {
    d::Semaphore s;
    d::Group group;
    group.async(d::Queue::global(), [s] { s.wait(); });
    // May come before or after the worker starts to wait. Both orders work because the count is
    // kept.
    s.signal();
    EXPECT_TRUE(group.wait(kBound));
}

// ---- once

TEST(Once, RunsExactlyOnceUnderContentionAndCallersWaitForIt) {
    constexpr int kCallers = 32;
    struct State {
        d::OnceFlag flag;
        std::atomic<int> runs{0};
        std::atomic<bool> finished{false};
        std::atomic<int> sawFinished{0};
        // Holds the callers back until they have been posted, so that many reach the flag
        // together. It is signalled once per caller.
        d::Semaphore start;
    };
    auto st = std::make_shared<State>();
    d::Group group;
    for (int i = 0; i < kCallers; ++i)
        group.async(d::Queue::global(i % 2 ? d::Priority::High : d::Priority::Low), [st] {
            st->start.wait();
            d::once(st->flag, [st] {
                ++st->runs;
                std::this_thread::sleep_for(20ms);  // others arrive while it runs
                st->finished = true;
            });
            // A caller that lost the race must return from once only after the winner's task has
            // ended. If one returned early, the total would stay below 32.
            if (st->finished) ++st->sawFinished;
        });
    for (int i = 0; i < kCallers; ++i) st->start.signal();
    ASSERT_TRUE(group.wait(kBound));
    // A call after the run has completed must do nothing, so runs stays at 1.
    d::once(st->flag, [st] { ++st->runs; });
    EXPECT_EQ(st->runs.load(), 1);
    EXPECT_EQ(st->sawFinished.load(), kCallers);
}

TEST(Once, AThrowingTaskLeavesTheTokenUnused) {
    d::OnceFlag flag;
    EXPECT_THROW(d::once(flag, [] { throw Failure("first"); }), Failure);
    int runs = 0;
    // The failed first call does not use up the flag, so this one runs. The next is skipped,
    // otherwise runs would be 11.
    d::once(flag, [&] { ++runs; });
    d::once(flag, [&] { runs += 10; });
    EXPECT_EQ(runs, 1);
}
