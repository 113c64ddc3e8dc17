#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform::foundation {

// The default notification centre, reduced to what the programs post: a name without object.
// Observers run on the posting thread, in the order they were added.
class NotificationCenter {
public:
    using Observer = std::function<void(const std::string& name)>;
    static NotificationCenter& defaultCenter();

    std::uint64_t addObserver(const std::string& name, Observer observer);
    void removeObserver(std::uint64_t token);
    void post(const std::string& name);

private:
    struct Entry {
        std::string name;
        Observer observer;
    };
    std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Entry> observers_;
};

}  // namespace platform::foundation
