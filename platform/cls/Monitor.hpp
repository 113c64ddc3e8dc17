#pragma once
// Per-object recursive monitor with wait and notify. wait() gives up every recursive hold of
// the calling thread and takes the same number back before it returns, which
// std::condition_variable_any over a recursive mutex cannot do.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace cls {

class Monitor {
public:
    Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // BasicLockable, so std::lock_guard / std::unique_lock work too.
    void lock();
    bool try_lock();
    // IllegalMonitorStateException when the calling thread does not hold the monitor.
    void unlock();

    bool holdsLock() const;
    // Holds of the calling thread (0 when it does not own the monitor).
    unsigned holdCount() const;

    // The calling thread must hold the monitor (IllegalMonitorStateException otherwise). A
    // wait ends only through notify/notifyAll or, for the timed form, the time-out: there are
    // no spurious wake-ups. The timed form returns false when it timed out; a negative time-out
    // is an IllegalArgumentException, zero gives up the monitor once and returns.
    void wait();
    bool wait(std::chrono::milliseconds timeout);
    // Wakes the longest waiting thread / every waiting thread; they run once the monitor is free.
    void notify();
    void notifyAll();

private:
    struct Waiter {
        bool notified = false;
    };
    bool waitUntil(const std::chrono::steady_clock::time_point* deadline);
    void requireOwner(std::thread::id me) const;

    mutable std::mutex m_;
    std::condition_variable free_;     // the monitor became free
    std::condition_variable waiters_;  // a waiter was notified
    std::thread::id owner_;
    unsigned count_ = 0;
    std::deque<Waiter*> waitSet_;
};

// A "synchronized" block: holds the monitor for the guard's scope.
class Synchronized {
public:
    explicit Synchronized(Monitor& m) : m_(m) { m_.lock(); }
    ~Synchronized() { m_.unlock(); }
    Synchronized(const Synchronized&) = delete;
    Synchronized& operator=(const Synchronized&) = delete;

private:
    Monitor& m_;
};

// Runs f while holding m and returns what f returns.
template <typename F>
decltype(auto) synchronized(Monitor& m, F&& f) {
    Synchronized guard(m);
    return f();
}

}  // namespace cls
