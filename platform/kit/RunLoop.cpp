/*
 * Puts the main dispatch queue behind the kit's loop and records the request to end the program.
 * terminate stops nothing by itself: it sets a flag that the driving loop has to poll.
 */
#include "platform/kit/RunLoop.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kit {
namespace {
std::atomic<bool> g_terminated{false};
std::atomic<int> g_code{0};
}  // namespace

void RunLoop::post(platform::dispatch::Task task) { platform::dispatch::Queue::main().async(std::move(task)); }

void RunLoop::runOnce(Duration timeout) {
    // Waits only when nothing was drained, so a call that found work returns at once.
    if (platform::dispatch::drainMain() == 0) platform::dispatch::pumpFor(timeout);
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
    return platform::dispatch::runUntil(done, timeout);
}

bool RunLoop::isMainThread() { return platform::dispatch::isMainThread(); }

void RunLoop::terminate(int code) {
    // Stored before the flag, so a thread that sees the flag set does not read an older exit code.
    g_code.store(code);
    g_terminated.store(true);
}

bool RunLoop::terminated() { return g_terminated.load(); }
int RunLoop::exitCode() { return g_code.load(); }

void RunLoop::reset() {
    g_terminated.store(false);
    g_code.store(0);
}

void assertMainThread(const char* where) {
#ifndef NDEBUG
    if (!platform::dispatch::isMainThread()) {
        std::fprintf(stderr, "kit: %s called off the main thread\n", where);
        std::abort();
    }
#else
    (void)where;
#endif
}

}  // namespace kit
