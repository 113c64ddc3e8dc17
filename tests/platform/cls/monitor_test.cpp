/*
 * Drives one recursive monitor from several threads and checks its holds, waits and notifies. The
 * plain flags and counters that the threads share are touched under the monitor, or while no other
 * thread is using them. A waiter sets its flag and calls wait() within the same hold, so whoever
 * sees the flag under the monitor knows that wait() has already given the monitor up. That order
 * keeps a notify from coming too early and getting lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/Monitor.hpp"

using namespace std::chrono_literals;
using cls::Monitor;

TEST(ClsMonitor, WaitReleasesEveryHoldAndRestoresTheCount) {
    Monitor m;
    bool waiting = false, ready = false;
    // Both start at values that the checks below reject, so a missed assignment shows up as a
    // failure.
    unsigned holdsInOtherThread = 99, holdsAfterWait = 0;

    std::thread holder([&] {
        m.lock();
        m.lock();
        m.lock();
        waiting = true;
        while (!ready) m.wait();
        holdsAfterWait = m.holdCount();
        m.unlock();
        m.unlock();
        m.unlock();
    });

    // Take the monitor only once the holder sits in wait(): it set `waiting` while holding it.
    for (;;) {
        m.lock();
        if (waiting) break;
        m.unlock();
        std::this_thread::yield();
    }
    holdsInOtherThread = m.holdCount();
    // The flag changes before the notify and under the same hold; the holder loops on it, so an
    // early wake just sends it back to wait().
    ready = true;
    m.notify();
    m.unlock();
    holder.join();

    EXPECT_EQ(holdsInOtherThread, 1u);
    EXPECT_EQ(holdsAfterWait, 3u);
    EXPECT_EQ(m.holdCount(), 0u);
    // Every hold was given back: another thread can take the monitor at once.
    bool took = false;
    std::thread([&] {
        took = m.try_lock();
        if (took) m.unlock();
    }).join();
    EXPECT_TRUE(took);
}

TEST(ClsMonitor, TimedWaitReturnsWithoutNotifyAndKeepsTheHolds) {
    Monitor m;
    m.lock();
    m.lock();
    EXPECT_FALSE(m.wait(20ms));
    EXPECT_EQ(m.holdCount(), 2u);
    // Zero is a real time limit here: no other thread exists to notify, so an unlimited wait would
    // hang the test.
    EXPECT_FALSE(m.wait(0ms));
    EXPECT_EQ(m.holdCount(), 2u);
    m.unlock();
    m.unlock();
    EXPECT_FALSE(m.holdsLock());
}

TEST(ClsMonitor, TimedWaitReportsANotify) {
    Monitor m;
    bool waiting = false;
    bool notified = false;
    std::thread waiter([&] {
        cls::Synchronized sync(m);
        waiting = true;
        // An hour is far beyond the length of the test, so a true result has to come from the
        // notify and not from the clock.
        notified = m.wait(std::chrono::hours(1));
    });
    for (;;) {
        cls::Synchronized sync(m);
        if (waiting) {
            m.notify();
            break;
        }
    }
    waiter.join();
    EXPECT_TRUE(notified);
}

TEST(ClsMonitor, NotifyAllWakesEveryWaiterAndNotifyWakesThemOneByOne) {
    Monitor m;
    int inWait = 0, woken = 0;
    auto body = [&] {
        cls::Synchronized sync(m);
        ++inWait;
        // Not wrapped in a condition loop, so that `woken` counts returns from wait().
        m.wait();
        ++woken;
    };
    auto waitUntilInWait = [&](int n) {
        for (;;) {
            cls::Synchronized sync(m);
            // An exact match: a count that had already passed n would keep this loop spinning.
            if (inWait == n) return;
        }
    };
    auto waitUntilWoken = [&](int n) {
        for (;;) {
            cls::Synchronized sync(m);
            if (woken == n) return;
        }
    };

    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i) ts.emplace_back(body);
    waitUntilInWait(3);
    m.lock();
    m.notifyAll();
    m.unlock();
    for (auto& t : ts) t.join();
    EXPECT_EQ(woken, 3);

    ts.clear();
    inWait = woken = 0;
    for (int i = 0; i < 2; ++i) ts.emplace_back(body);
    waitUntilInWait(2);
    cls::synchronized(m, [&] { m.notify(); });
    // Waiting for the first wake before the second notify shows that one notify is enough for one
    // waiter.
    waitUntilWoken(1);
    cls::synchronized(m, [&] { m.notify(); });
    waitUntilWoken(2);
    for (auto& t : ts) t.join();
}

TEST(ClsMonitor, OperationsWithoutOwnershipAreRefused) {
    Monitor m;
    EXPECT_THROW(m.unlock(), cls::IllegalMonitorStateException);
    EXPECT_THROW(m.wait(), cls::IllegalMonitorStateException);
    EXPECT_THROW(m.wait(1ms), cls::IllegalMonitorStateException);
    EXPECT_THROW(m.notify(), cls::IllegalMonitorStateException);
    EXPECT_THROW(m.notifyAll(), cls::IllegalMonitorStateException);

    m.lock();
    // The negative limit is refused before any hold is released, as the count of 1 below confirms.
    EXPECT_THROW(m.wait(-1ms), cls::IllegalArgumentException);
    EXPECT_EQ(m.holdCount(), 1u);
    // Held by this thread: another thread may not release it.
    bool refused = false;
    std::thread([&] {
        // Caught inside the thread, because an exception leaving a thread's function ends the
        // process.
        try {
            m.unlock();
        } catch (const cls::IllegalMonitorStateException&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);
    m.unlock();
}

TEST(ClsMonitor, GuardsGiveMutualExclusion) {
    Monitor m;
    long counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int j = 0; j < 2000; ++j) {
                // Even rounds nest two guards and odd rounds use the callable form, so both must
                // exclude each other: 4 threads of 2000 rounds give 8000.
                if (j % 2 == 0) {
                    cls::Synchronized sync(m);
                    std::lock_guard again(m);  // recursive
                    ++counter;
                } else {
                    cls::synchronized(m, [&] { ++counter; });
                }
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(cls::synchronized(m, [&] { return m.holdCount(); }), 1u);
}
