#include "platform/cls/Monitor.hpp"

#include <algorithm>

#include "platform/cls/Exceptions.hpp"

namespace cls {

void Monitor::lock() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    if (count_ > 0 && owner_ == me) {
        ++count_;
        return;
    }
    free_.wait(lk, [this] { return count_ == 0; });
    owner_ = me;
    count_ = 1;
}

bool Monitor::try_lock() {
    const auto me = std::this_thread::get_id();
    std::lock_guard lk(m_);
    if (count_ == 0) {
        owner_ = me;
        count_ = 1;
        return true;
    }
    if (owner_ == me) {
        ++count_;
        return true;
    }
    return false;
}

void Monitor::requireOwner(std::thread::id me) const {
    if (count_ == 0 || owner_ != me)
        throw IllegalMonitorStateException("current thread does not hold the monitor");
}

void Monitor::unlock() {
    const auto me = std::this_thread::get_id();
    std::lock_guard lk(m_);
    requireOwner(me);
    if (--count_ == 0) {
        owner_ = std::thread::id();
        free_.notify_one();
    }
}

bool Monitor::holdsLock() const { return holdCount() > 0; }

unsigned Monitor::holdCount() const {
    const auto me = std::this_thread::get_id();
    std::lock_guard lk(m_);
    return count_ > 0 && owner_ == me ? count_ : 0;
}

void Monitor::wait() { waitUntil(nullptr); }

bool Monitor::wait(std::chrono::milliseconds timeout) {
    if (timeout.count() < 0) throw IllegalArgumentException("timeout value is negative");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return waitUntil(&deadline);
}

bool Monitor::waitUntil(const std::chrono::steady_clock::time_point* deadline) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    requireOwner(me);

    Waiter self;
    waitSet_.push_back(&self);
    const unsigned saved = count_;
    count_ = 0;
    owner_ = std::thread::id();
    free_.notify_one();

    if (deadline == nullptr) {
        waiters_.wait(lk, [&] { return self.notified; });
    } else if (!waiters_.wait_until(lk, *deadline, [&] { return self.notified; })) {
        // Timed out: leave the wait set so a later notify goes to a thread that still waits.
        waitSet_.erase(std::find(waitSet_.begin(), waitSet_.end(), &self));
    }

    free_.wait(lk, [this] { return count_ == 0; });
    owner_ = me;
    count_ = saved;
    return self.notified;
}

void Monitor::notify() {
    const auto me = std::this_thread::get_id();
    std::lock_guard lk(m_);
    requireOwner(me);
    if (waitSet_.empty()) return;
    waitSet_.front()->notified = true;
    waitSet_.pop_front();
    waiters_.notify_all();
}

void Monitor::notifyAll() {
    const auto me = std::this_thread::get_id();
    std::lock_guard lk(m_);
    requireOwner(me);
    if (waitSet_.empty()) return;
    for (Waiter* w : waitSet_) w->notified = true;
    waitSet_.clear();
    waiters_.notify_all();
}

}  // namespace cls
