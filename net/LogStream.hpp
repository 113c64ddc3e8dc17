#pragma once
// The framework's one diagnostic stream. It forwards every print to another print stream and
// adds nothing of its own. Writers test the level before they build any text, and the level
// starts at 0, so by default the framework writes nothing here:
//
//     if (LogStream::level >= 3) log->println("treeConnect: " + describe());
//     log->log(3, [&] { return "treeConnect: " + describe(); });   // same thing
#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/cls/PrintStream.hpp"

namespace rivorido::util {

class LogStream : public cls::io::PrintStream {
public:
    // Read with relaxed order on the hot paths; it is only a gate.
    static std::atomic<int> level;

    // Writes go to `other`, which this stream keeps alive.
    explicit LogStream(std::shared_ptr<cls::io::PrintStream> other);
    ~LogStream() override;

    static void setLevel(int newLevel) noexcept { level.store(newLevel, std::memory_order_relaxed); }
    static int getLevel() noexcept { return level.load(std::memory_order_relaxed); }
    static bool enabled(int threshold) noexcept { return getLevel() >= threshold; }

    // The process-wide instance, made over the standard error stream at the first call.
    // Classes take it once, at their own set-up, and keep it.
    static std::shared_ptr<LogStream> getInstance();
    // Replaces the instance by a new log stream over `other`; classes already set up keep
    // the one they took.
    static void setInstance(std::shared_ptr<cls::io::PrintStream> other);

    // Prints the line make() builds, only when the level is at least `threshold`; make() is
    // not called otherwise.
    template <typename Make>
    void log(int threshold, Make&& make) {
        if (enabled(threshold)) println(std::forward<Make>(make)());
    }
};

}  // namespace rivorido::util
