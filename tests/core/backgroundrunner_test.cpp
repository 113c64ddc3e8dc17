/*
 * Drives BackgroundRunner through prepare, start, pause, stop and the idle stop without real audio
 * or real waiting. Rig passes a fake session, player, clock and timer factory in the runner's
 * Environment, so a test moves time by hand and sees what the runner asked for. A tick advances
 * the clock and fires the heartbeat action, which compares the clock with the last response time
 * and may stop the runner. The closing tests leave the fakes behind and use the main-queue timer
 * and the shared runner, so they depend on the dispatch loop and on process-wide objects.
 */
#include "core/BackgroundRunner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AudioSession.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/TempDir.hpp"

using bh::BackgroundRunner;
namespace dispatch = platform::dispatch;
using namespace std::chrono_literals;

namespace {

// Records a call before answering it, so a refused call still shows up in calls. Mixing is noted
// as a suffix: playback with mixing becomes "playback+mix", without it "playback".
struct FakeSession : bh::AudioSession {
    bool refuse = false;
    std::vector<std::string> calls;
    bool setCategory(Category category, bool mix) override {
        calls.push_back(std::string(category == Category::Playback ? "playback" : "other") + (mix ? "+mix" : ""));
        return !refuse;
    }
    bool setActive(bool active) override {
        calls.push_back(active ? "active" : "inactive");
        return !refuse;
    }
};

struct FakePlayer : bh::AudioPlayer {
    // When set, play() is still counted but playing stays false, so the runner sees a player that
    // never got going.
    bool playFails = false;
    bool playing = false;
    std::int64_t loops = 0;
    int prepares = 0, plays = 0, stops = 0;
    void setNumberOfLoops(std::int64_t n) override { loops = n; }
    bool prepareToPlay() override { return ++prepares, true; }
    bool play() override {
        ++plays;
        playing = !playFails;
        return playing;
    }
    void stop() override {
        ++stops;
        playing = false;
    }
    bool isPlaying() const override { return playing; }
};

// Never fires by itself: Rig::tick() runs the action, and invalidate() only clears the flag that
// tick() looks at.
struct FakeTimer : bh::RepeatingTimer {
    double interval;
    std::function<void()> action;
    bool valid = true;
    FakeTimer(double i, std::function<void()> a) : interval(i), action(std::move(a)) {}
    void invalidate() override { valid = false; }
    bool isValid() const override { return valid; }
};

// A runner over fakes: a clock the test moves, timers the test fires.
struct Rig {
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    // Read when makePlayer is called, not when Rig is built, so a test can clear it any time
    // before prepare().
    bool havePlayer = true;
    // In milliseconds, whereas timer intervals and the argument of tick() are in seconds.
    std::int64_t clock = 1'700'000'000'000;
    std::vector<std::shared_ptr<FakeTimer>> timers;
    // Declared last so that it is destroyed first: its callbacks capture this and reach the
    // members above. For the same reason a Rig must stay where it was built and not be moved.
    std::unique_ptr<BackgroundRunner> runner;

    Rig() {
        BackgroundRunner::Environment env;
        env.session = session;
        // The return type is spelled out because the two return statements have different types,
        // which a lambda cannot deduce.
        env.makePlayer = [this]() -> std::shared_ptr<bh::AudioPlayer> {
            if (!havePlayer) return nullptr;
            return player;
        };
        env.now = [this] { return clock; };
        env.scheduleTimer = [this](double interval, std::function<void()> action) {
            timers.push_back(std::make_shared<FakeTimer>(interval, std::move(action)));
            return timers.back();
        };
        runner = std::make_unique<BackgroundRunner>(std::move(env));
    }

    int liveTimers() const {
        int n = 0;
        for (const auto& t : timers) n += t->valid;
        return n;
    }
    // Moves the clock by `seconds` and fires every live timer once.
    void tick(double seconds) {
        clock += static_cast<std::int64_t>(seconds * 1000);
        // Loops over a copy, so an action that schedules a new timer cannot invalidate the
        // iteration. Validity is tested just before each action, so a timer cancelled by an
        // earlier action in the same tick is skipped.
        for (const auto& t : std::vector(timers))
            if (t->valid) t->action();
    }
};

TEST(BackgroundRunnerTest, PrepareSetsUpTheMixingSessionAndAnEndlessLoop) {
    Rig rig;
    EXPECT_EQ(rig.runner->status(), BackgroundRunner::Stopped);
    EXPECT_FALSE(rig.runner->shoudRunInBackground());
    rig.runner->prepare();
    EXPECT_TRUE(rig.runner->shoudRunInBackground());
    EXPECT_EQ(rig.session->calls, (std::vector<std::string>{"playback+mix", "active"}));
    EXPECT_EQ(rig.runner->audioPlayer(), rig.player);
    // The largest signed 64-bit value serves as "loop for ever".
    EXPECT_EQ(rig.player->loops, 9223372036854775807LL);
    EXPECT_EQ(rig.runner->maxIdleTime(), 540);
    // prepare() only sets things up: nothing plays and no heartbeat is scheduled until start().
    EXPECT_EQ(rig.runner->status(), BackgroundRunner::Stopped);
    EXPECT_EQ(rig.player->plays, 0);
    EXPECT_TRUE(rig.timers.empty());
}

TEST(BackgroundRunnerTest, StateTable) {
    enum Op { Start, Pause, Stop };
    // The steps run in order on one runner, so a row depends on those before it. timersMade is the
    // running total, live the number still valid: the start after a stop gives 2 made but 1 live.
    const struct {
        Op op;
        int status;
        bool playing;
        int timersMade;
        int live;
        const char* log;  // "" for none
    } steps[] = {
        {Start, 1, true, 1, 1, "Start BackgroundRunner!"},
        {Start, 1, true, 1, 1, ""},  // already playing: one timer still
        {Pause, 2, false, 1, 0, "Pause BackgroundRunner!"},
        {Pause, 2, false, 1, 0, ""},  // not playing: only the status
        {Stop, 0, false, 1, 0, ""},
        {Start, 1, true, 2, 1, "Start BackgroundRunner!"},
        {Stop, 0, false, 2, 0, "Stop BackgroundRunner!"},
        {Stop, 0, false, 2, 0, ""},
    };
    Rig rig;
    rig.runner->prepare();
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        rig.session->calls.clear();
        // Moves the clock before the operation, so the lastResponseTime check below proves that
        // start() refreshed it, even when the player was already playing.
        rig.clock += 1000;
        platform::log::Capture log;
        switch (s.op) {
        case Start: rig.runner->start(); break;
        case Pause: rig.runner->pause(); break;
        case Stop: rig.runner->stop(); break;
        }
        EXPECT_EQ(rig.runner->status(), s.status);
        EXPECT_EQ(rig.player->playing, s.playing);
        EXPECT_EQ(static_cast<int>(rig.timers.size()), s.timersMade);
        EXPECT_EQ(rig.liveTimers(), s.live);
        // The runner must also let go of a cancelled timer, not merely invalidate it.
        EXPECT_EQ(rig.runner->heartbeatTimer() != nullptr, s.live == 1);
        EXPECT_EQ(log.lines(), *s.log ? std::vector<std::string>{s.log} : std::vector<std::string>{});
        if (s.op == Start) {
            EXPECT_EQ(rig.runner->lastResponseTime(), rig.clock);
        }
        // Stop always goes back to a session that does not mix, whatever was playing.
        if (s.op == Stop) {
            EXPECT_EQ(rig.session->calls, (std::vector<std::string>{"playback", "active"}));
            EXPECT_FALSE(rig.runner->shoudRunInBackground());
        } else {
            EXPECT_TRUE(rig.session->calls.empty());
        }
    }
    // Only the first and the third Start find the player idle, giving two plays and two prepares.
    // The two stops come from the first Pause and the second Stop; the other steps find nothing
    // playing.
    EXPECT_EQ(rig.player->plays, 2);
    EXPECT_EQ(rig.player->prepares, 2);
    EXPECT_EQ(rig.player->stops, 2);
    ASSERT_FALSE(rig.timers.empty());
    EXPECT_EQ(rig.timers[0]->interval, 60);
}

TEST(BackgroundRunnerTest, WithoutPlayerOnlyTheStateChanges) {
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "player could not be made" : "never prepared");
        Rig rig;
        rig.havePlayer = false;
        if (prepared) rig.runner->prepare();
        platform::log::Capture log;
        rig.runner->start();
        EXPECT_EQ(rig.runner->status(), BackgroundRunner::Running);
        EXPECT_EQ(rig.runner->lastResponseTime(), rig.clock);
        rig.runner->pause();
        EXPECT_EQ(rig.runner->status(), BackgroundRunner::Paused);
        // The prepared pass has already recorded its setup calls; clearing them lets both passes
        // expect the same two calls from stop().
        rig.session->calls.clear();
        rig.runner->stop();
        EXPECT_EQ(rig.runner->status(), BackgroundRunner::Stopped);
        EXPECT_EQ(rig.session->calls, (std::vector<std::string>{"playback", "active"}));
        EXPECT_TRUE(rig.timers.empty());
        EXPECT_EQ(rig.runner->audioPlayer(), nullptr);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(BackgroundRunnerTest, RefusingSessionIsIgnored) {
    Rig rig;
    // Both session setters now return false, yet playback must still start and stop as usual.
    rig.session->refuse = true;
    rig.runner->prepare();
    rig.runner->start();
    EXPECT_TRUE(rig.player->playing);
    rig.runner->stop();
    EXPECT_FALSE(rig.player->playing);
    EXPECT_EQ(rig.runner->status(), BackgroundRunner::Stopped);
}

TEST(BackgroundRunnerTest, PlayerThatDoesNotStartLeavesOneTimer) {
    Rig rig;
    rig.player->playFails = true;
    rig.runner->prepare();
    rig.runner->start();
    // The player is still not playing, so this start() does not take the already-playing path and
    // schedules again. The earlier timer has to be invalidated, or two heartbeats would run side
    // by side.
    rig.runner->start();
    EXPECT_EQ(rig.timers.size(), 2u);
    EXPECT_EQ(rig.liveTimers(), 1);
    EXPECT_EQ(rig.runner->heartbeatTimer(), rig.timers.back());
}

TEST(BackgroundRunnerTest, IdleStopAtTheFirstBeatPast540Seconds) {
    // Beats every 60 s after the last activity: 540 s is not yet past the limit, 600 s is.
    Rig rig;
    rig.runner->prepare();
    rig.runner->start();
    // start() set the response time, so after the ninth beat the idle time is 9 x 60 = 540 s,
    // equal to the limit and therefore still allowed.
    for (int beat = 1; beat <= 9; ++beat) {
        rig.tick(60);
        ASSERT_EQ(rig.runner->status(), BackgroundRunner::Running) << "beat " << beat;
    }
    platform::log::Capture log;
    rig.tick(60);
    EXPECT_EQ(rig.runner->status(), BackgroundRunner::Stopped);
    EXPECT_FALSE(rig.player->playing);
    EXPECT_FALSE(rig.runner->shoudRunInBackground());
    EXPECT_EQ(rig.liveTimers(), 0);
    EXPECT_EQ(log.count("Stop BackgroundRunner!"), 1u);
}

TEST(BackgroundRunnerTest, ActivityPostponesTheIdleStop) {
    Rig rig;
    rig.runner->prepare();
    rig.runner->start();
    for (int beat = 0; beat < 8; ++beat) rig.tick(60);
    rig.runner->setLastResponseTime(rig.clock + 30'000);  // a block read half-way to the next beat
    // Eight beats had passed before the read. Nine more put the clock 540 s further on, which is
    // only 510 s after the read, so the runner keeps going.
    for (int beat = 0; beat < 9; ++beat) rig.tick(60);
    EXPECT_EQ(rig.runner->status(), BackgroundRunner::Running);
    rig.tick(60);  // 570 s after the read
    EXPECT_EQ(rig.runner->status(), BackgroundRunner::Stopped);
}

TEST(BackgroundRunnerTest, MarkedTransferNeverStops) {
    Rig rig;
    rig.runner->prepare();
    rig.runner->start();
    rig.runner->setIsTransferringFile(true);
    // 200 beats are 12,000 s, far past the limit of 540 s; only the transfer mark keeps the runner
    // alive.
    for (int beat = 0; beat < 200; ++beat) rig.tick(60);
    EXPECT_EQ(rig.runner->status(), BackgroundRunner::Running);
    EXPECT_TRUE(rig.player->playing);
    rig.runner->setIsTransferringFile(false);
    // Clearing the mark does not refresh the response time, so the whole transfer counts as idle
    // time and the very next beat stops the runner.
    rig.tick(60);
    EXPECT_EQ(rig.runner->status(), BackgroundRunner::Stopped);
}

TEST(BackgroundRunnerTest, IdleTimeCountsBothWays) {
    // An activity time ahead of the clock (the clock was set back) counts by its distance too.
    const struct {
        std::int64_t offsetMs;
        bool stops;
    } cases[] = {{-540'000, false}, {-540'001, true}, {540'000, false}, {540'001, true}};
    for (const auto& c : cases) {
        Rig rig;
        rig.runner->prepare();
        rig.runner->start();
        rig.runner->setLastResponseTime(rig.clock + c.offsetMs);
        // Called directly, without moving the clock, so the distance is exactly the offset. One
        // millisecond past 540 s is enough to stop, which means the distance must not be cut to
        // whole seconds before the comparison.
        rig.runner->checkBackgroundRunner();
        EXPECT_EQ(rig.runner->status(), c.stops ? BackgroundRunner::Stopped : BackgroundRunner::Running)
            << c.offsetMs;
    }
}

TEST(BackgroundRunnerTest, DestroyingTheRunnerInvalidatesItsTimer) {
    Rig rig;
    rig.runner->prepare();
    rig.runner->start();
    ASSERT_EQ(rig.liveTimers(), 1);
    // Rig keeps its own pointers to the timers, so their state can still be read after the runner
    // is gone.
    rig.runner.reset();
    EXPECT_EQ(rig.liveTimers(), 0);
}

TEST(BackgroundRunnerTest, MainQueueTimerRepeatsUntilInvalidated) {
    int fired = 0;
    // Declared before it is assigned so that the action can capture it by reference. This works
    // because the action first runs when the loop is pumped, after the assignment.
    std::shared_ptr<bh::RepeatingTimer> timer;
    timer = bh::RepeatingTimer::scheduledOnMain(0.005, [&] {
        EXPECT_TRUE(dispatch::isMainThread());
        if (++fired == 3) timer->invalidate();  // from its own action, as the idle stop does
    });
    ASSERT_TRUE(dispatch::runUntil([&] { return fired == 3; }, 20s));
    EXPECT_FALSE(timer->isValid());
    // Fifty milliseconds leave room for about ten more intervals, so a timer that was still alive
    // would show up in the count.
    dispatch::pumpFor(50ms);
    EXPECT_EQ(fired, 3);
}

TEST(BackgroundRunnerTest, MainQueueTimerFiresOnlyWhileTheLoopRuns) {
    int fired = 0;
    auto timer = bh::RepeatingTimer::scheduledOnMain(0.001, [&] { ++fired; });
    // Sleeping blocks this thread without running the main loop, so many intervals pass and
    // nothing fires.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fired, 0);
    ASSERT_TRUE(dispatch::runUntil([&] { return fired >= 1; }, 20s));
    timer->invalidate();
    const int seen = fired;
    dispatch::pumpFor(20ms);
    EXPECT_EQ(fired, seen);
}

TEST(BackgroundRunnerTest, SharedRunnerUsesTheSilentSessionAndTheBundledLoop) {
    bhtest::TempDir resources;
    bhtest::EnvGuard env("BRAMBLEHOUSE_RESOURCES", resources.path().c_str());
    // A missing resource gives a null player, the case that other tests imitate with havePlayer.
    EXPECT_EQ(bh::AudioPlayer::withResource("bg", "mp3"), nullptr);  // no such file

    std::filesystem::create_directories(resources.sub("common"));
    bhtest::writeFile(resources.sub("common/bg.mp3"), "quiet");
    auto player = std::dynamic_pointer_cast<bh::SilentAudioPlayer>(bh::AudioPlayer::withResource("bg", "mp3"));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->path(), resources.sub("common/bg.mp3"));

    BackgroundRunner& runner = BackgroundRunner::sharedInstance();
    EXPECT_EQ(&runner, &BackgroundRunner::sharedInstance());
    // The shared runner lives as long as the process, so this holds only if nothing earlier left
    // it started; the stop() below puts it back.
    EXPECT_EQ(runner.status(), BackgroundRunner::Stopped);
    auto session = std::dynamic_pointer_cast<bh::SilentAudioSession>(bh::AudioSession::shared());
    ASSERT_NE(session, nullptr);

    runner.prepare();
    EXPECT_TRUE(session->mixesWithOthers());
    EXPECT_TRUE(session->isActive());
    auto shared = std::dynamic_pointer_cast<bh::SilentAudioPlayer>(runner.audioPlayer());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->numberOfLoops(), std::numeric_limits<std::int64_t>::max());
    runner.start();
    EXPECT_TRUE(shared->isPlaying());
    ASSERT_NE(runner.heartbeatTimer(), nullptr);
    EXPECT_TRUE(runner.heartbeatTimer()->isValid());
    runner.stop();
    EXPECT_FALSE(shared->isPlaying());
    EXPECT_EQ(runner.heartbeatTimer(), nullptr);
    EXPECT_EQ(session->category(), bh::AudioSession::Category::Playback);
    EXPECT_FALSE(session->mixesWithOthers());
}

}  // namespace
