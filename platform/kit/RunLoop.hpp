#pragma once
// The main thread's run loop, as the screens see it: the main queue of platform/dispatch plus the
// program's end. Every kit object belongs to the thread that drives this loop.
#include <functional>

#include "platform/dispatch/Dispatch.hpp"

namespace kit {

class RunLoop {
public:
    using Duration = platform::dispatch::Duration;

    static void post(platform::dispatch::Task task);
    // Runs the main-queue tasks that are due, waiting at most `timeout` for the first one.
    static void runOnce(Duration timeout);
    static bool runUntil(const std::function<bool()>& done, Duration timeout);
    static bool isMainThread();

    // Asks the program to end with `code`; the loop that drives the program returns.
    static void terminate(int code);
    static bool terminated();
    static int exitCode();
    // Forgets a terminate (tests run several programs in one process).
    static void reset();
};

// Aborts with a message when called off the main thread (Debug and test builds only).
void assertMainThread(const char* where);

}  // namespace kit
