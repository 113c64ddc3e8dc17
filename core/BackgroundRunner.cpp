#include "core/BackgroundRunner.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"

namespace bh {

namespace dispatch = platform::dispatch;

namespace {

class MainQueueTimer final : public RepeatingTimer, public std::enable_shared_from_this<MainQueueTimer> {
public:
    MainQueueTimer(double interval, std::function<void()> action)
        : interval_(dispatch::fromSeconds(interval)), action_(std::move(action)) {
        if (interval_ <= dispatch::Duration::zero()) interval_ = std::chrono::milliseconds(1);
    }

    void schedule() {
        std::lock_guard lock(mutex_);
        deadline_ = dispatch::Clock::now() + interval_;
        armLocked();
    }

    void invalidate() override {
        // Waits for a running action on another thread, so none runs after this returns.
        std::lock_guard lock(mutex_);
        valid_ = false;
    }

    bool isValid() const override {
        std::lock_guard lock(mutex_);
        return valid_;
    }

private:
    void armLocked() {
        auto delay = deadline_ - dispatch::Clock::now();
        if (delay < dispatch::Duration::zero()) delay = dispatch::Duration::zero();
        std::weak_ptr<MainQueueTimer> weak = weak_from_this();
        dispatch::after(delay, dispatch::Queue::main(), [weak] {
            if (auto self = weak.lock()) self->fire();
        });
    }

    void fire() {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        if (action_) action_();
        if (!valid_) return;
        // Fixed beats: the next one counts from the planned time, not from when this one ran.
        deadline_ += interval_;
        auto now = dispatch::Clock::now();
        while (deadline_ <= now) deadline_ += interval_;  // skip beats the loop was too busy for
        armLocked();
    }

    dispatch::Duration interval_;
    std::function<void()> action_;
    mutable std::recursive_mutex mutex_;
    bool valid_ = true;
    dispatch::Clock::time_point deadline_{};
};

std::int64_t systemNow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<RepeatingTimer> RepeatingTimer::scheduledOnMain(double interval, std::function<void()> action) {
    auto timer = std::make_shared<MainQueueTimer>(interval, std::move(action));
    timer->schedule();
    return timer;
}

BackgroundRunner::Environment BackgroundRunner::Environment::system() {
    Environment env;
    env.session = AudioSession::shared();
    env.makePlayer = [] { return AudioPlayer::withResource("bg", "mp3"); };
    env.now = systemNow;
    env.scheduleTimer = RepeatingTimer::scheduledOnMain;
    return env;
}

BackgroundRunner& BackgroundRunner::sharedInstance() {
    // Never destroyed: readers on other threads may still refresh it while the process exits.
    static BackgroundRunner* const instance = new BackgroundRunner(Environment::system());
    return *instance;
}

BackgroundRunner::BackgroundRunner(Environment environment) : env_(std::move(environment)) {}

BackgroundRunner::~BackgroundRunner() {
    std::shared_ptr<RepeatingTimer> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(timer_);
    }
    if (timer) timer->invalidate();
}

std::int64_t BackgroundRunner::now() const { return env_.now ? env_.now() : systemNow(); }

void BackgroundRunner::prepare() {
    shoudRunInBackground_ = true;
    // The session's refusals change nothing here: without sound the runner still keeps its state.
    if (env_.session) {
        env_.session->setCategory(AudioSession::Category::Playback, true);
        env_.session->setActive(true);
    }
    std::shared_ptr<AudioPlayer> player = env_.makePlayer ? env_.makePlayer() : nullptr;
    if (player) player->setNumberOfLoops(std::numeric_limits<std::int64_t>::max());
    std::lock_guard lock(mutex_);
    player_ = std::move(player);
    maxIdleTime_ = kMaxIdleTime;
}

void BackgroundRunner::start() {
    std::shared_ptr<RepeatingTimer> replaced;
    {
        std::lock_guard lock(mutex_);
        status_ = Running;
        lastResponseTime_ = now();
        if (!player_ || player_->isPlaying()) return;
        // A timer left from a start whose player did not begin playing must not beat twice.
        replaced = std::move(timer_);
        if (env_.scheduleTimer)
            timer_ = env_.scheduleTimer(kHeartbeatInterval, [this] { checkBackgroundRunner(); });
        player_->prepareToPlay();
        player_->play();
        platform::log::system("Start BackgroundRunner!");
    }
    if (replaced) replaced->invalidate();
}

std::shared_ptr<RepeatingTimer> BackgroundRunner::silenceLocked(const char* logLine) {
    if (!player_ || !player_->isPlaying()) return nullptr;
    std::shared_ptr<RepeatingTimer> timer = std::move(timer_);
    player_->stop();
    platform::log::system(logLine);
    return timer;
}

void BackgroundRunner::pause() {
    std::shared_ptr<RepeatingTimer> timer;
    {
        std::lock_guard lock(mutex_);
        status_ = Paused;
        timer = silenceLocked("Pause BackgroundRunner!");
    }
    if (timer) timer->invalidate();
}

void BackgroundRunner::stop() {
    std::shared_ptr<RepeatingTimer> timer;
    {
        std::lock_guard lock(mutex_);
        status_ = Stopped;
        shoudRunInBackground_ = false;
        timer = silenceLocked("Stop BackgroundRunner!");
    }
    if (timer) timer->invalidate();
    // Back to playback that no longer mixes with other sound, also when nothing was playing.
    if (env_.session) {
        env_.session->setCategory(AudioSession::Category::Playback, false);
        env_.session->setActive(true);
    }
}

void BackgroundRunner::checkBackgroundRunner() {
    if (isTransferringFile_) return;
    const double idle = std::fabs(static_cast<double>(now() - lastResponseTime_.load())) / 1000.0;
    if (idle > maxIdleTime()) stop();
}

std::shared_ptr<AudioPlayer> BackgroundRunner::audioPlayer() const {
    std::lock_guard lock(mutex_);
    return player_;
}

void BackgroundRunner::setAudioPlayer(std::shared_ptr<AudioPlayer> player) {
    std::lock_guard lock(mutex_);
    player_ = std::move(player);
}

std::shared_ptr<RepeatingTimer> BackgroundRunner::heartbeatTimer() const {
    std::lock_guard lock(mutex_);
    return timer_;
}

void BackgroundRunner::setHeartbeatTimer(std::shared_ptr<RepeatingTimer> timer) {
    std::lock_guard lock(mutex_);
    timer_ = std::move(timer);
}

double BackgroundRunner::maxIdleTime() const {
    std::lock_guard lock(mutex_);
    return maxIdleTime_;
}

void BackgroundRunner::setMaxIdleTime(double seconds) {
    std::lock_guard lock(mutex_);
    maxIdleTime_ = seconds;
}

}  // namespace bh
