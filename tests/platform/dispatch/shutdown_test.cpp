#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/Dispatch.hpp"

namespace d = platform::dispatch;
using namespace std::chrono_literals;

namespace {

// Leaves work of every kind behind, then ends the process the ordinary way (static destructors run).
[[noreturn]] void exitWhileBusy() {
    auto payload = std::make_shared<std::string>("held by pending work");
    d::Semaphore never;
    d::Semaphore started;
    d::Queue::global(d::Priority::Background).async([never, payload, started] {
        started.signal();
        never.wait();  // blocked for good
    });
    d::Queue::global(d::Priority::High).async([payload, started] {
        started.signal();
        for (;;) std::this_thread::sleep_for(1ms);  // a loop that lives as long as the process
    });
    started.wait();
    started.wait();
    d::Queue scan = d::Queue::serial("Scan Queue");
    scan.async([never] { never.wait(); });
    scan.async([payload] {});
    d::after(1h, d::Queue::global(), [payload] {});
    d::after(1h, d::Queue::main(), [payload] {});
    d::Queue::main().async([payload] {});
    d::Group group;
    group.async(d::Queue::global(), [never] { never.wait(); });
    group.notify(d::Queue::main(), [payload] {});
    std::exit(0);
}

}  // namespace

TEST(Shutdown, ProcessExitWithBusyWorkersPendingTimersAndQueuedTasksIsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileBusy(), ::testing::ExitedWithCode(0), "");
}
