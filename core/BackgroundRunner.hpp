#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/AudioSession.hpp"

namespace bh {

// A repeating timer. invalidate() may be called from the timer's own action.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;

    // Fires `action` every `interval` seconds on the main queue (while the main loop runs),
    // first after one interval, until invalidated or until the last handle is dropped.
    static std::shared_ptr<RepeatingTimer> scheduledOnMain(double interval, std::function<void()> action);
};

// Keeps the process alive in the background by looping a quiet sound, and stops by itself after
// a stretch without activity. Readers refresh the activity time while it is in use.
class BackgroundRunner {
public:
    enum Status : std::int32_t { Stopped = 0, Running = 1, Paused = 2 };

    static constexpr double kHeartbeatInterval = 60;
    static constexpr double kMaxIdleTime = 540;

    // What the runner works with; the shared instance uses the process's audio session, the
    // resource "bg" of type "mp3", the system clock and a main-queue timer.
    struct Environment {
        std::shared_ptr<AudioSession> session;
        std::function<std::shared_ptr<AudioPlayer>()> makePlayer;  // none when it cannot be made
        std::function<std::int64_t()> now;                          // ms since 1970
        std::function<std::shared_ptr<RepeatingTimer>(double interval, std::function<void()> action)>
            scheduleTimer;

        static Environment system();
    };

    static BackgroundRunner& sharedInstance();

    explicit BackgroundRunner(Environment environment);
    ~BackgroundRunner();
    BackgroundRunner(const BackgroundRunner&) = delete;
    BackgroundRunner& operator=(const BackgroundRunner&) = delete;

    void prepare();
    void start();
    void pause();
    void stop();
    // The heartbeat: stops after more than maxIdleTime seconds without activity, unless a
    // transfer is marked.
    void checkBackgroundRunner();

    std::int32_t status() const { return status_.load(); }
    bool shoudRunInBackground() const { return shoudRunInBackground_.load(); }
    void setShoudRunInBackground(bool value) { shoudRunInBackground_ = value; }
    bool isTransferringFile() const { return isTransferringFile_.load(); }
    void setIsTransferringFile(bool value) { isTransferringFile_ = value; }
    std::int64_t lastResponseTime() const { return lastResponseTime_.load(); }  // ms since 1970
    void setLastResponseTime(std::int64_t ms) { lastResponseTime_ = ms; }
    std::shared_ptr<AudioPlayer> audioPlayer() const;
    void setAudioPlayer(std::shared_ptr<AudioPlayer> player);
    std::shared_ptr<RepeatingTimer> heartbeatTimer() const;
    void setHeartbeatTimer(std::shared_ptr<RepeatingTimer> timer);
    double maxIdleTime() const;
    void setMaxIdleTime(double seconds);

    // The clock the runner reads (readers use it to refresh the activity time).
    std::int64_t now() const;

private:
    // Drops the timer and stops the player when it plays; the timer is handed back so it is
    // invalidated after the lock is released (its action takes the lock too).
    std::shared_ptr<RepeatingTimer> silenceLocked(const char* logLine);

    const Environment env_;
    std::atomic<std::int32_t> status_{Stopped};
    std::atomic<bool> shoudRunInBackground_{false};
    std::atomic<bool> isTransferringFile_{false};
    std::atomic<std::int64_t> lastResponseTime_{0};

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<AudioPlayer> player_;
    std::shared_ptr<RepeatingTimer> timer_;
    double maxIdleTime_ = 0;
};

}  // namespace bh
