// Groups and semaphores.
#include <condition_variable>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/Internal.hpp"

namespace platform::dispatch {

struct Group::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<Queue, Task>> notifies;

    // Returns the notifications that became due; `empty` tells whether waiters are to be woken.
    std::vector<std::pair<Queue, Task>> leaveLocked(bool& empty) {
        std::vector<std::pair<Queue, Task>> due;
        empty = --count == 0;
        if (empty) due.swap(notifies);
        return due;
    }

    // Wakes the waiters (after the lock is released, so they do not wake into it) and fires
    // the notifications.
    static void finish(State& st, bool empty, std::vector<std::pair<Queue, Task>>& due) {
        if (empty) st.cv.notify_all();
        for (auto& [queue, task] : due) queue.async(std::move(task));
    }

    static void leave(State& st) {
        std::vector<std::pair<Queue, Task>> due;
        bool empty = false;
        {
            std::lock_guard lock(st.mutex);
            due = st.leaveLocked(empty);
        }
        finish(st, empty, due);
    }
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() const {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void Group::leave() const {
    std::vector<std::pair<Queue, Task>> due;
    bool empty = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) throw std::logic_error("dispatch: group left more often than entered");
        due = state_->leaveLocked(empty);
    }
    State::finish(*state_, empty, due);
}

void Group::async(const Queue& queue, Task task) const {
    enter();
    // The leave comes after the task, and after the report of an exception it threw, so a waiter sees
    // everything the task did (runGuarded never throws).
    try {
        queue.async([st = state_, task = std::move(task)] {
            detail::runGuarded(currentQueueLabel(), task);
            State::leave(*st);
        });
    } catch (...) {
        State::leave(*state_);
        throw;
    }
}

bool Group::wait(Duration timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_until(lock, detail::deadlineAfter(timeout), [&] { return state_->count == 0; });
}

void Group::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->count == 0; });
}

void Group::notify(const Queue& queue, Task task) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifies.emplace_back(queue, std::move(task));
            return;
        }
    }
    queue.async(std::move(task));
}

struct Semaphore::State {
    std::mutex mutex;
    std::condition_variable cv;
    long value = 0;
};

Semaphore::Semaphore(long value) : state_(std::make_shared<State>()) {
    if (value < 0) throw std::invalid_argument("dispatch: negative semaphore value");
    state_->value = value;
}

void Semaphore::signal() const {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->value;
    }
    state_->cv.notify_one();
}

void Semaphore::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->value > 0; });
    --state_->value;
}

bool Semaphore::wait(Duration timeout) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_until(lock, detail::deadlineAfter(timeout), [&] { return state_->value > 0; }))
        return false;
    --state_->value;
    return true;
}

}  // namespace platform::dispatch
