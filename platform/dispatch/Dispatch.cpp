#include "platform/dispatch/Dispatch.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/dispatch/Internal.hpp"
#include "platform/log/Log.hpp"

namespace platform::dispatch {
namespace detail {

// ---- Queue base and the per-thread "current queue".

class QueueImpl {
public:
    explicit QueueImpl(std::string label) : label_(std::move(label)) {}
    virtual ~QueueImpl() = default;
    QueueImpl(const QueueImpl&) = delete;
    QueueImpl& operator=(const QueueImpl&) = delete;

    virtual void async(Task task) = 0;
    virtual void sync(Task task);

    const std::string& label() const { return label_; }

private:
    std::string label_;
};

namespace {

// Trivially destructible, so nothing here runs at thread or process exit.
thread_local const QueueImpl* tlCurrent = nullptr;
thread_local int tlPumpDepth = 0;

class CurrentScope {
public:
    explicit CurrentScope(const QueueImpl* q) : previous_(tlCurrent) { tlCurrent = q; }
    ~CurrentScope() { tlCurrent = previous_; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    const QueueImpl* previous_;
};

pid_t currentTid() { return ::gettid(); }

void nameThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace

void QueueImpl::sync(Task task) {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto st = std::make_shared<State>();
    async([st, task = std::move(task)] {
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(st->mutex);
            st->error = std::move(error);
            st->done = true;
        }
        st->cv.notify_all();
    });
    std::exception_ptr error;
    {
        std::unique_lock lock(st->mutex);
        st->cv.wait(lock, [&] { return st->done; });
        // Take the exception out under the lock, so the worker's last release of the state
        // never touches the object the caller is about to catch.
        error = std::move(st->error);
    }
    if (error) std::rethrow_exception(error);
}

// ---- The elastic pool behind every global and serial queue.

namespace {

constexpr std::size_t kMaxWorkers = 512;  // a safety valve, far above what blocking tasks need
constexpr auto kIdleExit = std::chrono::seconds(10);

// A worker sleeps on its own condition variable; the most recently idle one is woken first, so
// back-to-back tasks land on a warm thread. A worker whose task has returned counts as free at
// once: it takes the next task before it would go idle.
class Pool {
public:
    // A pool entry: the task and the queue it runs as (null: the task sets its own).
    struct Job {
        const QueueImpl* queue = nullptr;
        Task task;
    };

    void submit(Priority priority, const QueueImpl* queue, Task task) {
        bool spawn = false;
        bool reportLimit = false;
        std::shared_ptr<Worker> wake;
        {
            std::lock_guard lock(mutex_);
            queues_[static_cast<std::size_t>(priority)].push_back(Job{queue, std::move(task)});
            ++queued_;
            if (!idle_.empty()) {
                wake = std::move(idle_.back());
                idle_.pop_back();
                wake->woken = true;
                ++waking_;
            } else if (queued_ > waking_ + starting_ + returned_.load(std::memory_order_acquire)) {
                if (workers_ < kMaxWorkers) {
                    ++workers_;
                    ++starting_;
                    spawn = true;
                } else if (!limitReported_) {
                    limitReported_ = reportLimit = true;
                }
            }
        }
        if (wake) wake->cv.notify_one();
        if (reportLimit)
            log::system("dispatch: worker limit of " + std::to_string(kMaxWorkers) + " reached; tasks wait");
        if (spawn) {
            try {
                std::thread([this] { workerMain(); }).detach();
            } catch (const std::system_error& e) {
                {
                    std::lock_guard lock(mutex_);
                    --workers_;
                    --starting_;
                }
                log::system(std::string("dispatch: cannot start a worker: ") + e.what());
            }
        }
    }

private:
    struct Worker {
        std::condition_variable cv;
        bool woken = false;
    };

    void workerMain() {
        nameThread("dispatch.worker");
        auto self = std::make_shared<Worker>();
        std::unique_lock lock(mutex_);
        --starting_;
        for (;;) {
            if (queued_ > 0) {
                Job job = takeHighest();
                lock.unlock();
                if (job.queue != nullptr) {
                    CurrentScope scope(job.queue);
                    runGuarded(job.queue->label(), job.task);
                } else {
                    job.task();
                }
                returned_.fetch_add(1, std::memory_order_release);
                job.task = nullptr;  // captures are released outside the lock
                lock.lock();
                returned_.fetch_sub(1, std::memory_order_relaxed);
                continue;
            }
            self->woken = false;
            idle_.push_back(self);
            const bool woke = self->cv.wait_for(lock, kIdleExit, [&] { return self->woken; });
            if (woke) {
                --waking_;
                continue;
            }
            std::erase(idle_, self);
            --workers_;
            return;
        }
    }

    Job takeHighest() {
        for (auto& q : queues_) {
            if (!q.empty()) {
                Job j = std::move(q.front());
                q.pop_front();
                --queued_;
                return j;
            }
        }
        return {};
    }

    std::mutex mutex_;
    std::array<std::deque<Job>, 4> queues_;  // indexed by Priority, highest first
    std::vector<std::shared_ptr<Worker>> idle_;  // most recently idle last
    std::size_t queued_ = 0;
    std::size_t workers_ = 0;
    std::size_t waking_ = 0;  // woken, not yet running
    std::size_t starting_ = 0;
    std::atomic<std::size_t> returned_{0};  // finished a task, not yet back for the next
    bool limitReported_ = false;
};

// Never destroyed: detached workers may still use it while the process exits.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

class GlobalQueue final : public QueueImpl {
public:
    GlobalQueue(std::string label, Priority priority) : QueueImpl(std::move(label)), priority_(priority) {}

    void async(Task task) override { pool().submit(priority_, this, std::move(task)); }

    // As a platform queue does: off the main thread, the caller runs the task itself (a
    // concurrent queue has no order to keep). The main thread still hands it to a worker.
    void sync(Task task) override {
        if (isMainThread()) {
            QueueImpl::sync(std::move(task));
            return;
        }
        CurrentScope scope(this);
        task();
    }

private:
    Priority priority_;
};

class SerialQueue final : public QueueImpl, public std::enable_shared_from_this<SerialQueue> {
public:
    SerialQueue(std::string label, Priority target) : QueueImpl(std::move(label)), target_(target) {}

    void async(Task task) override {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            schedule = !scheduled_;
            scheduled_ = true;
        }
        if (schedule) scheduleDrain();
    }

    // An idle queue is taken by the caller, who runs the task itself (off the main thread);
    // a busy one gets it in line.
    void sync(Task task) override {
        if (tlCurrent == this)
            throw std::logic_error("dispatch: sync onto serial queue \"" + label() + "\" from its own task");
        bool inlineRun = false;
        if (!isMainThread()) {
            std::lock_guard lock(mutex_);
            if (!scheduled_ && tasks_.empty()) inlineRun = scheduled_ = true;
        }
        if (!inlineRun) {
            QueueImpl::sync(std::move(task));
            return;
        }
        struct Release {
            SerialQueue& q;
            ~Release() {
                bool more = false;
                {
                    std::lock_guard lock(q.mutex_);
                    more = !q.tasks_.empty();
                    q.scheduled_ = more;
                }
                if (more) q.scheduleDrain();
            }
        } release{*this};
        CurrentScope scope(this);
        task();
    }

private:
    void scheduleDrain() { pool().submit(target_, nullptr, [self = shared_from_this()] { self->drain(); }); }

    void drain() {
        CurrentScope scope(this);
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) {
                    scheduled_ = false;
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            runGuarded(label(), task);
        }
    }

    Priority target_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool scheduled_ = false;  // a drain job is queued or running
};

// ---- The main run loop.

class MainLoop final : public QueueImpl {
public:
    MainLoop() : QueueImpl("main") {}

    void async(Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_all();
    }

    void sync(Task task) override {
        if (isMainThread()) {
            CurrentScope scope(this);
            task();
            return;
        }
        QueueImpl::sync(std::move(task));
    }

    bool isDriver() const {
        pid_t owner = owner_.load(std::memory_order_acquire);
        pid_t self = currentTid();
        return owner != 0 ? owner == self : self == ::getpid();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopRequested_ = true;
        }
        cv_.notify_all();
    }

    // Pumps until `done` (checked before every task) or the deadline. `untilStop`: until stopMain instead,
    // sleeping without polling (nothing but a task or a stop can end that wait).
    bool pump(const std::function<bool()>& done, Clock::time_point deadline, bool untilStop) {
        DriveScope drive(*this);
        for (;;) {
            if (done && done()) return true;
            auto now = Clock::now();
            if (now >= deadline) return false;  // also with tasks still queued: a busy queue cannot hold us
            std::unique_lock lock(mutex_);
            if (untilStop && stopRequested_) {
                stopRequested_ = false;
                return true;
            }
            if (!tasks_.empty()) {
                runFront(lock);
                continue;
            }
            if (untilStop) {
                cv_.wait(lock, [this] { return stopRequested_ || !tasks_.empty(); });
            } else {
                auto wake = std::min(deadline, now + std::chrono::milliseconds(2));
                cv_.wait_until(lock, wake, [this] { return !tasks_.empty(); });
            }
        }
    }

    std::size_t drain() {
        DriveScope drive(*this);
        std::size_t ran = 0;
        for (;;) {
            std::unique_lock lock(mutex_);
            if (tasks_.empty()) return ran;
            runFront(lock);
            ++ran;
        }
    }

private:
    // Claims the loop for this thread; nested pumping on the same thread is fine.
    class DriveScope {
    public:
        explicit DriveScope(MainLoop& loop) : loop_(loop) {
            pid_t self = currentTid();
            pid_t expected = 0;
            if (!loop_.owner_.compare_exchange_strong(expected, self, std::memory_order_acq_rel) &&
                expected != self)
                throw std::logic_error("dispatch: the main loop is already driven by another thread");
            ++tlPumpDepth;
        }
        ~DriveScope() {
            if (--tlPumpDepth == 0) loop_.owner_.store(0, std::memory_order_release);
        }
        DriveScope(const DriveScope&) = delete;
        DriveScope& operator=(const DriveScope&) = delete;

    private:
        MainLoop& loop_;
    };

    void runFront(std::unique_lock<std::mutex>& lock) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        CurrentScope scope(this);
        runGuarded(label(), task);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopRequested_ = false;
    std::atomic<pid_t> owner_{0};  // thread id of the pumping thread, 0 when none
};

MainLoop& mainLoop() {
    static MainLoop* loop = new MainLoop;
    return *loop;
}

// ---- One timer thread for every `after`; due tasks are handed to their queue.

class Timers {
public:
    void add(Clock::time_point when, Queue queue, Task task) {
        bool start = false;
        {
            std::lock_guard lock(mutex_);
            entries_.emplace(std::make_pair(when, seq_++), Entry{std::move(queue), std::move(task)});
            if (!started_) start = started_ = true;
        }
        cv_.notify_one();
        if (start) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error& e) {
                {
                    std::lock_guard lock(mutex_);
                    started_ = false;  // the next add tries again
                }
                log::system(std::string("dispatch: cannot start the timer thread: ") + e.what());
            }
        }
    }

private:
    struct Entry {
        Queue queue;
        Task task;
    };

    void run() {
        nameThread("dispatch.timer");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = entries_.begin();
            if (first->first.first > Clock::now()) {
                cv_.wait_until(lock, first->first.first);
                continue;
            }
            {
                Entry e = std::move(first->second);  // its captures are released outside the lock
                entries_.erase(first);
                lock.unlock();
                e.queue.async(std::move(e.task));
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, Entry> entries_;  // equal deadlines keep their order
    std::uint64_t seq_ = 0;
    bool started_ = false;
};

Timers& timers() {
    static Timers* t = new Timers;
    return *t;
}

std::shared_ptr<QueueImpl> makeGlobal(Priority p) {
    switch (p) {
        case Priority::High: return std::make_shared<GlobalQueue>("global.high", p);
        case Priority::Default: return std::make_shared<GlobalQueue>("global.default", p);
        case Priority::Low: return std::make_shared<GlobalQueue>("global.low", p);
        case Priority::Background: return std::make_shared<GlobalQueue>("global.background", p);
    }
    throw std::invalid_argument("dispatch: unknown priority");
}

}  // namespace

Clock::time_point deadlineAfter(Duration d) {
    auto now = Clock::now();
    const Duration cap = std::chrono::hours(24 * 365 * 100);
    if (d <= Duration::zero()) return now;
    return now + std::min(d, cap);
}

void runGuarded(std::string_view label, const Task& task) noexcept {
    try {
        if (task) task();
    } catch (const std::exception& e) {
        log::system("dispatch: task on queue \"" + std::string(label) + "\" threw: " + e.what());
    } catch (...) {
        log::system("dispatch: task on queue \"" + std::string(label) + "\" threw an unknown exception");
    }
}

}  // namespace detail

// ---- Public interface.

Duration fromSeconds(double seconds) {
    if (!(seconds > 0)) return Duration::zero();  // negative and NaN
    const double maxSeconds = std::chrono::duration<double>(std::chrono::hours(24 * 365 * 100)).count();
    if (seconds >= maxSeconds) return std::chrono::hours(24 * 365 * 100);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

Queue::Queue(std::shared_ptr<detail::QueueImpl> impl) : impl_(std::move(impl)) {}

Queue Queue::global(Priority priority) {
    // Leaked on purpose: handles in detached tasks may outlive static destruction.
    static auto* queues = new std::array<std::shared_ptr<detail::QueueImpl>, 4>{
        detail::makeGlobal(Priority::High), detail::makeGlobal(Priority::Default),
        detail::makeGlobal(Priority::Low), detail::makeGlobal(Priority::Background)};
    auto index = static_cast<std::size_t>(priority);
    if (index >= queues->size()) throw std::invalid_argument("dispatch: unknown priority");
    return Queue((*queues)[index]);
}

Queue Queue::main() {
    static auto* q = new std::shared_ptr<detail::QueueImpl>(&detail::mainLoop(), [](detail::QueueImpl*) {});
    return Queue(*q);
}

Queue Queue::serial(std::string label, Priority target) {
    return Queue(std::make_shared<detail::SerialQueue>(std::move(label), target));
}

void Queue::async(Task task) const { impl_->async(std::move(task)); }

void Queue::sync(Task task) const { impl_->sync(std::move(task)); }

const std::string& Queue::label() const { return impl_->label(); }

void after(Duration delay, const Queue& queue, Task task) {
    if (delay <= Duration::zero()) {
        queue.async(std::move(task));
        return;
    }
    detail::timers().add(detail::deadlineAfter(delay), queue, std::move(task));
}

std::string currentQueueLabel() {
    if (detail::tlCurrent) return detail::tlCurrent->label();
    return isMainThread() ? detail::mainLoop().label() : std::string();
}

bool isMainThread() { return detail::mainLoop().isDriver(); }

void runMain() { detail::mainLoop().pump(nullptr, Clock::time_point::max(), true); }

void stopMain() { detail::mainLoop().stop(); }

bool runUntil(const std::function<bool()>& done, Duration timeout) {
    auto deadline = detail::deadlineAfter(timeout);
    if (detail::mainLoop().pump(done, deadline, false)) return true;
    return done && done();
}

void pumpFor(Duration duration) { detail::mainLoop().pump(nullptr, detail::deadlineAfter(duration), false); }

std::size_t drainMain() { return detail::mainLoop().drain(); }

}  // namespace platform::dispatch
