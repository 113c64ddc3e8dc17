/*
 * Checks what a serial queue promises: one task at a time, in posting order, under its own label,
 * even after tasks have thrown or the last handle has been dropped. Group and Semaphore tell the
 * tests when queued work is done, and shared state carries the results back. The last tests cover
 * logging of escaped exceptions and which thread sync uses, where the outcome depends on whether
 * the queue is idle or busy at that moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
}

TEST(SerialQueue, RunsOneTaskAtATimeInOrder) {
    constexpr int kTasks = 200;
    struct State {
        std::atomic<int> active{0};
        // High-water mark of tasks running at once. It stays at 1 if no two tasks overlap.
        std::atomic<int> maxActive{0};
        std::mutex mutex;
        std::vector<int> order;
        std::vector<std::string> labels;
    };
    auto st = std::make_shared<State>();
    d::Queue q = d::Queue::serial("Scan Queue");
    EXPECT_EQ(q.label(), "Scan Queue");
    d::Group group;
    for (int i = 0; i < kTasks; ++i)
        group.async(q, [st, i] {
            int now = ++st->active;
            int seen = st->maxActive.load();
            // A failed exchange reloads seen, so the loop ends once the stored maximum is at least
            // now. With now 2 and seen 1 it stores 2; with now 1 and seen 1 it does nothing.
            while (now > seen && !st->maxActive.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();  // widen the window for an overlapping task
            {
                std::lock_guard lock(st->mutex);
                st->order.push_back(i);
                // Adds a label only when it differs from the last one, so 200 tasks under one
                // label leave a single entry.
                if (st->labels.empty() || st->labels.back() != d::currentQueueLabel())
                    st->labels.push_back(d::currentQueueLabel());
            }
            --st->active;
        });
    ASSERT_TRUE(group.wait(kBound));
    EXPECT_EQ(st->maxActive.load(), 1);
    std::vector<int> expected(kTasks);
    for (int i = 0; i < kTasks; ++i) expected[i] = i;
    EXPECT_EQ(st->order, expected);
    EXPECT_EQ(st->labels, (std::vector<std::string>{"Scan Queue"}));
}

TEST(SerialQueue, SyncRunsAfterEarlierTasksAndRefusesToWaitOnItself) {
    d::Queue q = d::Queue::serial("s");
    // A plain int will do: the tasks never overlap, and the sync below reads it after the 50
    // increments.
    auto count = std::make_shared<int>(0);
    for (int i = 0; i < 50; ++i) q.async([count] { ++*count; });
    int seen = -1;
    q.sync([&] { seen = *count; });
    EXPECT_EQ(seen, 50);

    bool refused = false;
    q.sync([&] {
        try {
            // The outer task occupies the queue, so waiting here could never end. The queue throws
            // logic_error instead of deadlocking.
            q.sync([] {});
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
}

TEST(SerialQueue, PendingTasksKeepADroppedQueueAlive) {
    d::Semaphore gate;
    d::Group group;
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        d::Queue q = d::Queue::serial("short-lived");
        group.async(q, [gate, ran] {
            gate.wait();
            ++*ran;
        });
        group.async(q, [ran] { ++*ran; });
    }
    // Opened only after the last handle is gone, so the first task cannot have finished before the
    // queue was dropped, and the second is still waiting behind it.
    gate.signal();
    ASSERT_TRUE(group.wait(kBound));
    EXPECT_EQ(ran->load(), 2);
}

TEST(SerialQueue, TwoSerialQueuesRunSideBySide) {
    // Each queue's task waits for the other's: only works when both run at the same time.
    d::Semaphore a, b;
    d::Group group;
    // Signals its own semaphore first and then waits for the other's. If the queues took turns,
    // the first task would block for good and the group wait would time out.
    group.async(d::Queue::serial("one"), [a, b] {
        a.signal();
        b.wait();
    });
    group.async(d::Queue::serial("two"), [a, b] {
        b.signal();
        a.wait();
    });
    EXPECT_TRUE(group.wait(kBound));
}

TEST(SerialQueue, AnEscapingExceptionIsLoggedAndTheQueueGoesOn) {
    platform::log::Capture capture;
    d::Queue q = d::Queue::serial("Logger");
    d::Semaphore done;
    q.async([] { throw std::runtime_error("boom"); });
    // Not derived from std::exception, so there is no text to log and the other message is used.
    q.async([] { throw 42; });
    // Queued last, so when it signals, both throwing tasks have been dealt with and their log
    // lines can be counted.
    q.async([done] { done.signal(); });
    ASSERT_TRUE(done.wait(kBound));
    EXPECT_EQ(capture.count("dispatch: task on queue \"Logger\" threw: boom"), 1u);
    EXPECT_EQ(capture.count("dispatch: task on queue \"Logger\" threw an unknown exception"), 1u);
}

// Off the main thread, sync runs the task on the caller's own thread when the queue lets it: a
// global queue always, a serial queue when nothing of it is queued or running. A busy serial
// queue keeps its order: the sync task comes after what was queued before it.
TEST(SerialQueue, SyncOffTheMainThreadRunsInlineUnlessTheQueueIsBusy) {
    struct Seen {
        std::thread::id global, idle, busy;
        std::string globalLabel, idleLabel;
        std::vector<int> order;
        std::mutex mutex;
    };
    auto seen = std::make_shared<Seen>();
    std::thread::id caller;
    d::Queue serial = d::Queue::serial("Sync Queue");
    // A thread of its own, because the inline rule applies to callers off the main thread.
    std::thread t([&] {
        caller = std::this_thread::get_id();
        d::Queue::global(d::Priority::Low).sync([&] {
            seen->global = std::this_thread::get_id();
            seen->globalLabel = d::currentQueueLabel();
        });
        serial.sync([&] {
            seen->idle = std::this_thread::get_id();
            seen->idleLabel = d::currentQueueLabel();
        });
        // Keeps the first serial task running for about 20 ms, so the sync further down finds the
        // queue busy and has to line up behind it.
        d::Semaphore gate(0);
        serial.async([seen, gate] {
            gate.wait();
            std::lock_guard g(seen->mutex);
            seen->order.push_back(1);
        });
        d::Queue::global().async([gate] {
            std::this_thread::sleep_for(20ms);
            gate.signal();
        });
        serial.sync([&] {
            seen->busy = std::this_thread::get_id();
            std::lock_guard g(seen->mutex);
            seen->order.push_back(2);
        });
    });
    // After the join the thread's writes are visible here, so caller and seen can be read without
    // the mutex.
    t.join();
    EXPECT_EQ(seen->global, caller);
    EXPECT_EQ(seen->globalLabel, "global.low");
    EXPECT_EQ(seen->idle, caller);
    EXPECT_EQ(seen->idleLabel, "Sync Queue");
    // The busy queue ran the sync task on another thread while the caller waited, which is how 2
    // came after 1.
    EXPECT_NE(seen->busy, caller);
    EXPECT_EQ(seen->order, (std::vector<int>{1, 2}));
}
