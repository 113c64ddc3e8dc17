/*
 * Keeps named observers in a map under a mutex and calls the matching ones on post.
 */
#include "platform/foundation/NotificationCenter.hpp"

#include <vector>

namespace platform::foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives for the process
    return *center;
}

std::uint64_t NotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(mutex_);
    // Tokens rise from 1, so walking the map visits observers in the order they were added.
    const std::uint64_t token = next_++;
    observers_[token] = Entry{name, std::move(observer)};
    return token;
}

void NotificationCenter::removeObserver(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void NotificationCenter::post(const std::string& name) {
    // Working from copies means an observer removed during a post may still get that call.
    std::vector<Observer> toCall;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, e] : observers_)
            if (e.name == name) toCall.push_back(e.observer);
    }
    for (const Observer& o : toCall) o(name);  // outside the lock: an observer may remove itself
}

}  // namespace platform::foundation
