#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace bh {

// The process's audio session. The form here makes no sound: it only keeps the state asked for,
// so a program behaves as it would with a real session. Tests give their own.
class AudioSession {
public:
    enum class Category { Ambient, SoloAmbient, Playback };

    virtual ~AudioSession() = default;
    // False when the session refuses; callers may ignore it.
    virtual bool setCategory(Category category, bool mixWithOthers) = 0;
    virtual bool setActive(bool active) = 0;

    // The one session of the process.
    static std::shared_ptr<AudioSession> shared();
};

// A looping sound player.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    // Negative: forever. The keep-alive asks for the largest 64-bit count.
    virtual void setNumberOfLoops(std::int64_t loops) = 0;
    virtual bool prepareToPlay() = 0;
    virtual bool play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;

    // A player for the resource "<name>.<type>" of this program; none when there is no such file.
    // The form here plays silently.
    static std::shared_ptr<AudioPlayer> withResource(const std::string& name, const std::string& type);
};

// The silent forms, open so a program can look at what it was asked.
class SilentAudioSession final : public AudioSession {
public:
    bool setCategory(Category category, bool mixWithOthers) override;
    bool setActive(bool active) override;

    Category category() const;
    bool mixesWithOthers() const;
    bool isActive() const;

private:
    mutable std::mutex mutex_;
    Category category_ = Category::SoloAmbient;
    bool mix_ = false;
    bool active_ = false;
};

class SilentAudioPlayer final : public AudioPlayer {
public:
    explicit SilentAudioPlayer(std::string path);

    void setNumberOfLoops(std::int64_t loops) override;
    bool prepareToPlay() override;
    bool play() override;
    void stop() override;
    bool isPlaying() const override;

    const std::string& path() const { return path_; }
    std::int64_t numberOfLoops() const;

private:
    const std::string path_;
    mutable std::mutex mutex_;
    std::int64_t loops_ = 0;
    bool prepared_ = false;
    bool playing_ = false;
};

}  // namespace bh
