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
        std::lock_guard lock(st->mutex);
        st->error = std::move(error);
        st->done = true;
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

class Pool {
public:
    void submit(Priority priority, Task task) {
        bool spawn = false;
        bool reportLimit = false;
        {
            std::lock_guard lock(mutex_);
            queues_[static_cast<std::size_t>(priority)].push_back(std::move(task));
            ++queued_;
            if (queued_ > idle_ + starting_) {
                if (workers_ < kMaxWorkers) {
                    ++workers_;
                    ++starting_;
                    spawn = true;
                } else if (!limitReported_) {
                    limitReported_ = reportLimit = true;
                }
            }
        }
        cv_.notify_one();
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
    void workerMain() {
        nameThread("dispatch.worker");
        std::unique_lock lock(mutex_);
        --starting_;
        for (;;) {
            if (queued_ > 0) {
                Task task = takeHighest();
                lock.unlock();
                task();
                task = nullptr;  // captures are released outside the lock
                lock.lock();
                continue;
            }
            ++idle_;
            bool woke = cv_.wait_for(lock, kIdleExit, [this] { return queued_ > 0; });
            --idle_;
            if (!woke) {
                --workers_;
                return;
            }
        }
    }

    Task takeHighest() {
        for (auto& q : queues_) {
            if (!q.empty()) {
                Task t = std::move(q.front());
                q.pop_front();
                --queued_;
                return t;
            }
        }
        return {};
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::array<std::deque<Task>, 4> queues_;  // indexed by Priority, highest first
    std::size_t queued_ = 0;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
    std::size_t starting_ = 0;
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

    void async(Task task) override {
        pool().submit(priority_, [this, task = std::move(task)] {
            CurrentScope scope(this);
            runGuarded(label(), task);
        });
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
        if (schedule) pool().submit(target_, [self = shared_from_this()] { self->drain(); });
    }

    void sync(Task task) override {
        if (tlCurrent == this)
            throw std::logic_error("dispatch: sync onto serial queue \"" + label() + "\" from its own task");
        QueueImpl::sync(std::move(task));
    }

private:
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
