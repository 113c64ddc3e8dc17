#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

// The system log: plain lines, stderr with a time stamp unless a sink replaces it.
void system(std::string_view line);

using Sink = std::function<void(std::string_view)>;
// Replaces the sink; an empty function restores stderr. Returns the previous sink.
Sink setSink(Sink sink);

// Collects every system-log line while it lives (tests). Captures nest: the newest one wins
// and the previous sink is restored on destruction.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    // Number of lines exactly equal to `line`.
    std::size_t count(std::string_view line) const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
    Sink previous_;
};

}  // namespace platform::log
