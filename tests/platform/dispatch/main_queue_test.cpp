/*
 * Exercises the main queue, whose async tasks run only while the main thread pumps it through
 * drainMain, runUntil or runMain. Most tests post tasks, pump, and compare a shared recorder with
 * the expected order. The rest cover sync from both sides, stop requests and the rule that one
 * thread at a time drives the loop. The tests must run on the main thread, and since the queue is
 * shared by the process, a task left behind by one test would upset the exact drain counts in
 * another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace d = platform::dispatch;
using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 60s;  // only a hang gets near it

// Remembers the order in which tasks ran. get returns a copy taken under the lock, so callers can
// compare it without holding the mutex.
struct Recorder {
    std::mutex mutex;
    std::vector<int> order;
    void add(int v) {
        std::lock_guard lock(mutex);
        order.push_back(v);
    }
    std::vector<int> get() {
        std::lock_guard lock(mutex);
        return order;
    }
};

}  // namespace

TEST(MainQueue, RunsTasksInPostingOrder) {
    auto rec = std::make_shared<Recorder>();
    d::Queue main = d::Queue::main();
    for (int i = 0; i < 100; ++i) main.async([rec, i] { rec->add(i); });
    // A second poster, from a worker: its tasks follow in its own order.
    d::Queue::global().sync([rec, main] {
        // The surrounding sync returns only after these 100 posts, so all 200 tasks are queued
        // before the drain starts.
        for (int i = 100; i < 200; ++i) main.async([rec, i] { rec->add(i); });
    });
    EXPECT_EQ(d::drainMain(), 200u);
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[i] = i;
    EXPECT_EQ(rec->get(), expected);
    EXPECT_EQ(d::drainMain(), 0u);
}

TEST(MainQueue, AsyncFromMainRunsLaterNeverInline) {
    auto rec = std::make_shared<Recorder>();
    d::Queue main = d::Queue::main();
    // Starts as true, so the test also fails if the task never gets to write it.
    bool ranAtOnce = true;
    main.async([rec, main, &ranAtOnce] {
        rec->add(1);
        main.async([rec] { rec->add(3); });
        // Had the nested post run inline, 3 would already be recorded and the size would be 2, not
        // 1.
        ranAtOnce = rec->get().size() != 1;
    });
    main.async([rec] { rec->add(2); });
    EXPECT_TRUE(rec->get().empty());  // posted from the main thread, not run yet
    EXPECT_TRUE(d::runUntil([rec] { return rec->get().size() == 3; }, kBound));
    EXPECT_FALSE(ranAtOnce);
    EXPECT_EQ(rec->get(), (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, MainThreadAndLabels) {
    EXPECT_TRUE(d::isMainThread());
    EXPECT_EQ(d::currentQueueLabel(), "main");
    EXPECT_EQ(d::Queue::main().label(), "main");
    bool inTask = false;
    std::string label;
    // Capturing locals by reference works here because the drain below runs the task before they
    // go out of scope.
    d::Queue::main().async([&] {
        inTask = d::isMainThread();
        label = d::currentQueueLabel();
    });
    EXPECT_EQ(d::drainMain(), 1u);
    EXPECT_TRUE(inTask);
    EXPECT_EQ(label, "main");
    std::string workerLabel = "unset";
    d::Queue::global().sync([&] {
        EXPECT_FALSE(d::isMainThread());
        workerLabel = d::currentQueueLabel();
    });
    EXPECT_EQ(workerLabel, "global.default");
}

TEST(MainQueue, SyncOnMainThreadRunsInline) {
    bool ran = false;
    std::string label;
    d::Queue::main().sync([&] {
        ran = true;
        label = d::currentQueueLabel();
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(label, "main");
}

TEST(MainQueue, SyncFromWorkerWaitsForTheMainLoop) {
    struct State {
        std::atomic<bool> ranOnMain{false};
        std::atomic<bool> workerDone{false};
    };
    auto st = std::make_shared<State>();
    d::Queue::global().async([st] {
        // Blocks the worker until the main thread, pumping in runUntil below, has run the task.
        // workerDone can therefore not be set before ranOnMain.
        d::Queue::main().sync([st] { st->ranOnMain = d::isMainThread(); });
        st->workerDone = true;
    });
    EXPECT_TRUE(d::runUntil([st] { return st->workerDone.load(); }, kBound));
    EXPECT_TRUE(st->ranOnMain.load());
}

TEST(MainQueue, RunUntilReturnsFalseWhenTheConditionNeverHolds) {
    EXPECT_FALSE(d::runUntil([] { return false; }, 20ms));
    // The condition is tested even with no time left, so a zero bound still succeeds when it
    // already holds.
    EXPECT_TRUE(d::runUntil([] { return true; }, 0ms));
}

TEST(MainQueue, RunMainReturnsAfterStopAndLeavesLaterTasksQueued) {
    auto rec = std::make_shared<Recorder>();
    d::Queue main = d::Queue::main();
    for (int i = 1; i <= 3; ++i) main.async([rec, i] { rec->add(i); });
    // The stop is itself a queued task: 1, 2 and 3 run before it, while 5 stays queued until the
    // next drain.
    main.async([] { d::stopMain(); });
    main.async([rec] { rec->add(5); });
    d::runMain();
    EXPECT_EQ(rec->get(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(d::drainMain(), 1u);
    EXPECT_EQ(rec->get(), (std::vector<int>{1, 2, 3, 5}));

    // A stop from another thread before the loop starts is not lost.
    d::Queue::global().sync([] { d::stopMain(); });
    d::runMain();
}

TEST(MainQueue, StopFromAWorkerEndsAnIdleRunMain) {
    // The delay gives runMain time to run out of work and go to sleep before the stop arrives from
    // a worker.
    d::after(10ms, d::Queue::global(), [] { d::stopMain(); });
    d::runMain();  // hangs (and times out) if the stop does not wake the idle loop
    SUCCEED();
}

TEST(MainQueue, OnlyOneThreadDrivesTheLoop) {
    bool threw = false;
    d::Queue::main().async([&threw] {
        // The test thread is pumping: a worker may not drive the loop now.
        d::Queue::global().sync([&threw] {
            // Caught on the spot, so the refusal is recorded in the flag instead of travelling
            // back through sync into the main task.
            try {
                d::drainMain();
            } catch (const std::logic_error&) {
                threw = true;
            }
        });
    });
    EXPECT_EQ(d::drainMain(), 1u);
    EXPECT_TRUE(threw);
}

TEST(MainQueue, NestedPumpingRunsLaterTasks) {
    auto rec = std::make_shared<Recorder>();
    d::Queue main = d::Queue::main();
    main.async([rec, main] {
        rec->add(1);
        main.async([rec] { rec->add(2); });
        // Pumps while the outer task is still on the stack. Task 2 runs inside this call, so 3 is
        // recorded last.
        EXPECT_TRUE(d::runUntil([rec] { return rec->get().size() == 2; }, kBound));
        rec->add(3);
    });
    EXPECT_EQ(d::drainMain(), 1u);  // the nested pump ran the second task
    EXPECT_EQ(rec->get(), (std::vector<int>{1, 2, 3}));
}
