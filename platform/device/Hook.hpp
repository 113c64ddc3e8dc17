#pragma once
#include <mutex>
#include <utility>

namespace platform::device::detail {

// A replaceable function (the system call by default, a fake in tests). Callers take a copy and
// call it outside the lock, so a hook may itself replace hooks.
template <class F>
class Hook {
public:
    F set(F fn) {
        std::lock_guard lock(mutex_);
        std::swap(fn_, fn);
        return fn;
    }
    F get() const {
        std::lock_guard lock(mutex_);
        return fn_;
    }

private:
    mutable std::mutex mutex_;
    F fn_;
};

}  // namespace platform::device::detail
