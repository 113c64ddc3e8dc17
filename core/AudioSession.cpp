#include "core/AudioSession.hpp"

#include "platform/foundation/Bundle.hpp"

namespace bh {

std::shared_ptr<AudioSession> AudioSession::shared() {
    static const std::shared_ptr<AudioSession> session = std::make_shared<SilentAudioSession>();
    return session;
}

std::shared_ptr<AudioPlayer> AudioPlayer::withResource(const std::string& name, const std::string& type) {
    auto path = platform::foundation::bundle::resourcePath(name + "." + type);
    if (!path) return nullptr;
    return std::make_shared<SilentAudioPlayer>(*path);
}

bool SilentAudioSession::setCategory(Category category, bool mixWithOthers) {
    std::lock_guard lock(mutex_);
    category_ = category;
    mix_ = mixWithOthers;
    return true;
}

bool SilentAudioSession::setActive(bool active) {
    std::lock_guard lock(mutex_);
    active_ = active;
    return true;
}

AudioSession::Category SilentAudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

bool SilentAudioSession::mixesWithOthers() const {
    std::lock_guard lock(mutex_);
    return mix_;
}

bool SilentAudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

SilentAudioPlayer::SilentAudioPlayer(std::string path) : path_(std::move(path)) {}

void SilentAudioPlayer::setNumberOfLoops(std::int64_t loops) {
    std::lock_guard lock(mutex_);
    loops_ = loops;
}

bool SilentAudioPlayer::prepareToPlay() {
    std::lock_guard lock(mutex_);
    prepared_ = true;
    return true;
}

bool SilentAudioPlayer::play() {
    std::lock_guard lock(mutex_);
    prepared_ = true;
    playing_ = true;
    return true;
}

void SilentAudioPlayer::stop() {
    std::lock_guard lock(mutex_);
    playing_ = false;
    prepared_ = false;
}

bool SilentAudioPlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

std::int64_t SilentAudioPlayer::numberOfLoops() const {
    std::lock_guard lock(mutex_);
    return loops_;
}

}  // namespace bh
