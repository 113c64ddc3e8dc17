#include "platform/log/Log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace platform::log {
namespace {

// Never destroyed: workers may still log while the process exits.
std::mutex& sinkMutex() {
    static auto* m = new std::mutex;
    return *m;
}

Sink& currentSink() {
    static auto* s = new Sink;
    return *s;
}

void writeStderr(std::string_view line) {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(stderr, "%s.%03d %.*s\n", stamp, static_cast<int>(ms), static_cast<int>(line.size()), line.data());
}

}  // namespace

void system(std::string_view line) {
    Sink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink)
        sink(line);
    else
        writeStderr(line);
}

Sink setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    Sink old = std::move(currentSink());
    currentSink() = std::move(sink);
    return old;
}

struct Capture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

Capture::Capture() : state_(std::make_shared<State>()) {
    // The sink shares the state: a line being written by another thread while the capture
    // ends still has somewhere to go.
    std::shared_ptr<State> st = state_;
    previous_ = setSink([st](std::string_view line) {
        std::lock_guard lock(st->mutex);
        st->lines.emplace_back(line);
    });
}

Capture::~Capture() {
    setSink(std::move(previous_));
}

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

bool Capture::contains(std::string_view fragment) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& l : state_->lines)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

std::size_t Capture::count(std::string_view line) const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& l : state_->lines)
        if (l == line) ++n;
    return n;
}

void Capture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->lines.clear();
}

}  // namespace platform::log
