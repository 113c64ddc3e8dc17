#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/BaseWrapper.hpp"
#include "core/ErrorUtils.hpp"

namespace bh {
class ServerInfo;
}

namespace bh::cloud {

// Registers the four cloud wrappers with the wrapper factory (types 1, 2, 4 and 5). Idempotent;
// a program calls it once at start.
void registerCloudWrappers();

// What a sign-in does with the connection once the account is known: saves it and posts
// "SignedInNotification", on the main queue. Tests replace the saving step (the default is
// saveOrUpdateServerInfo of the shared connection service).
using ConnectionSaver = std::function<void(const std::shared_ptr<ServerInfo>&)>;
ConnectionSaver setConnectionSaver(ConnectionSaver saver);
void saveSignedInConnection(const std::shared_ptr<ServerInfo>& info);
inline constexpr const char* kSignedInNotification = "SignedInNotification";

// The target file's modification time, ms since 1970; false when it cannot be set.
bool setModificationTime(const std::string& path, std::int64_t millis);
std::optional<std::int64_t> fileSize(const std::string& path);
// "a" + "/" + "b" with exactly one "/" between them.
std::string joinPath(const std::string& folder, const std::string& name);

// GCD::doInForeground, kept out of this header.
void runOnMainQueue(std::function<void()> task);

// The result slot of a synchronous form: cleared by the waiting thread, set once by a callback.
// `wait` looks at it every `interval` (0.5 s in the product) until it is set, or, with
// `stopOnCancel`, until the wrapper is cancelled.
template <class T>
class ResultSlot {
public:
    void clear() {
        std::lock_guard lock(mutex_);
        value_.reset();
    }
    void set(T v) {
        std::lock_guard lock(mutex_);
        value_ = std::move(v);
    }
    std::optional<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    std::optional<T> wait(const BaseWrapper& wrapper, bool stopOnCancel) const {
        for (;;) {
            if (std::optional<T> v = get()) return v;
            if (stopOnCancel && wrapper.cancelled()) return std::nullopt;
            std::this_thread::sleep_for(pollInterval());
        }
    }
    // The common shape of the synchronous forms: clear, run `start` on the main queue, wait.
    template <class F>
    std::optional<T> startAndWait(const BaseWrapper& wrapper, bool stopOnCancel, F&& start) {
        clear();
        runOnMainQueue(std::function<void()>(std::forward<F>(start)));
        return wait(wrapper, stopOnCancel);
    }
    static std::chrono::milliseconds pollInterval();

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

// The look interval of the synchronous forms; tests shorten it.
void setSyncPollInterval(std::chrono::milliseconds interval);
std::chrono::milliseconds syncPollInterval();
template <class T>
std::chrono::milliseconds ResultSlot<T>::pollInterval() {
    return syncPollInterval();
}

}  // namespace bh::cloud
