#pragma once
// Dispatch queues: the only place that creates threads.
//
// - Global concurrent queues, one per priority, share one elastic pool of workers: when no worker is idle a new
//   one starts, so a task may block waiting on another task without starving the pool. Idle workers exit after
//   a while. A free worker takes the highest-priority task first; the most recently idle worker is woken first.
// - The main queue is a run loop driven by the program's main thread (`runMain`) or, in tests, by the test's
//   thread through `runUntil` / `pumpFor` / `drainMain`.
// - Serial queues run their tasks one at a time, in order, on the pool.
//
// A task that lets an exception escape (other than through `sync`) is reported to the system log and dropped;
// the queue goes on. Workers are detached and the layer's state is never destroyed, so process exit does not
// wait for running tasks.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::dispatch {

using Task = std::function<void()>;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Seconds as callers count them (a double) to a Duration: negative or NaN gives zero, huge values saturate.
Duration fromSeconds(double seconds);

enum class Priority { High, Default, Low, Background };

namespace detail {
class QueueImpl;
}

// A handle to a queue; copies refer to the same queue. A serial queue lives while a handle or a pending task
// refers to it.
class Queue {
public:
    // The process-wide concurrent queue of a priority ("global.high", "global.default", "global.low",
    // "global.background").
    static Queue global(Priority priority = Priority::Default);
    // The main queue ("main").
    static Queue main();
    // A new serial queue with the given label; its tasks run on the global queue of `target`.
    static Queue serial(std::string label, Priority target = Priority::Default);

    // Runs the task later on this queue; never inline, even when called from this queue.
    void async(Task task) const;
    // Runs the task on this queue and waits until it has finished; rethrows what the task threw.
    // On the main thread, sync to the main queue runs the task inline. Elsewhere sync to main waits until the
    // main loop has run it (so the main thread must be pumping). Off the main thread, sync to a global queue,
    // or to a serial queue with nothing queued or running, runs the task inline on the caller's thread (as
    // that queue's task); from the main thread it runs on a worker. Sync to a serial queue from one of its
    // own tasks would wait on itself: it throws std::logic_error instead.
    void sync(Task task) const;

    const std::string& label() const;

    friend bool operator==(const Queue& a, const Queue& b) { return a.impl_ == b.impl_; }

private:
    explicit Queue(std::shared_ptr<detail::QueueImpl> impl);
    std::shared_ptr<detail::QueueImpl> impl_;
};

// Runs the task on `queue` once `delay` has passed (at the earliest). Timers for the main queue fire while
// the main loop is pumped.
void after(Duration delay, const Queue& queue, Task task);

// Label of the queue whose task is running on this thread; "main" on the main thread; "" elsewhere.
std::string currentQueueLabel();

// True on the thread that drives the main loop; while no other thread drives it, the process's initial thread.
bool isMainThread();

// ---- Main loop. Only one thread drives it at a time (another thread trying throws std::logic_error);
// that thread counts as the main thread while it pumps. Calls nest: a main-queue task may pump again.

// Runs main-queue tasks until `stopMain` is called.
void runMain();
// Makes the running (or, when none runs, the next) `runMain` return before its next task. Any thread.
void stopMain();
// Runs main-queue tasks until `done()` is true (checked before each task and at least every few
// milliseconds) or `timeout` has passed; returns `done()`'s last result.
bool runUntil(const std::function<bool()>& done, Duration timeout);
// Runs main-queue tasks for `duration`.
void pumpFor(Duration duration);
// Runs main-queue tasks until none is queued (tasks they post included); returns how many ran.
std::size_t drainMain();

// ---- One-time initialisation.

// A once-token; constant-initialised, so it may be a static anywhere.
class OnceFlag {
public:
    constexpr OnceFlag() noexcept = default;
    OnceFlag(const OnceFlag&) = delete;
    OnceFlag& operator=(const OnceFlag&) = delete;

    // Runs fn unless a call on this token has already completed. Concurrent callers wait until the running
    // one has finished. When fn throws, the exception reaches its caller and the token stays unused.
    template <class F>
    void call(F&& fn) {
        if (done_.load(std::memory_order_acquire)) return;
        std::lock_guard lock(mutex_);
        if (done_.load(std::memory_order_relaxed)) return;
        std::forward<F>(fn)();
        done_.store(true, std::memory_order_release);
    }

private:
    std::atomic<bool> done_{false};
    std::mutex mutex_;
};

template <class F>
void once(OnceFlag& flag, F&& fn) {
    flag.call(std::forward<F>(fn));
}

// ---- Groups: wait for a set of tasks. Copies share one group, so a task may outlive the waiter's handle.
class Group {
public:
    Group();

    void enter() const;
    // Throws std::logic_error when there is no matching enter.
    void leave() const;
    // enter(), then the task on `queue`, then leave(); when the task throws, the leave follows the log line.
    void async(const Queue& queue, Task task) const;
    // True when every entered task has left before `timeout` passed.
    bool wait(Duration timeout) const;
    void wait() const;
    // Runs the task on `queue` once the group is empty (at once when it is empty now).
    void notify(const Queue& queue, Task task) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// ---- Counting semaphore. Copies share one count, so a late signal after a timed-out wait is harmless.
class Semaphore {
public:
    // Throws std::invalid_argument for a negative value.
    explicit Semaphore(long value = 0);

    void signal() const;
    void wait() const;
    // True when the count could be taken before `timeout` passed.
    bool wait(Duration timeout) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
