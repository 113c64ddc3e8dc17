/*
 * Passes blocks to the default-priority global queue or the main queue of the platform's dispatch
 * layer. The repeating and flag-waiting calls loop inside one global-queue task, and the
 * foreground forms only post from that task, so the waiting stays off the main queue.
 */
#include "core/GCD.hpp"

#include "platform/dispatch/Dispatch.hpp"

#include <chrono>
#include <thread>

namespace bh {

namespace dispatch = platform::dispatch;

namespace {

dispatch::Queue background() { return dispatch::Queue::global(dispatch::Priority::Default); }

// Signals the semaphore when the block ends, also by an exception.
struct SignalOnExit {
    dispatch::Semaphore done;
    ~SignalOnExit() { done.signal(); }
};

}  // namespace

void GCD::doInBackground(Block block) { background().async(std::move(block)); }

void GCD::doInForeground(Block block) { dispatch::Queue::main().async(std::move(block)); }

void GCD::doInForegroundAfter(Block block, double delay) {
    dispatch::after(dispatch::fromSeconds(delay), dispatch::Queue::main(), std::move(block));
}

bool GCD::doInBackgroundSync(Block block, double timeout) {
    // The semaphore is shared with the task, so a block that ends after the time-out still has it.
    dispatch::Semaphore done(0);
    background().async([block = std::move(block), done] {
        // Made before the block runs, so its destructor signals on every way out. An empty block
        // signals at once too, which spares the caller the full time-out.
        SignalOnExit signal{done};
        if (block) {
            block();
        }
    });
    return done.wait(dispatch::fromSeconds(timeout));
}

void GCD::doInBackgroundEvery(Block block, double interval) {
    background().async([block = std::move(block), pause = dispatch::fromSeconds(interval)] {
        for (;;) {
            if (block) {
                block();
            }
            // The pause starts when the block returns: a 2 s block with an interval of 3 starts
            // every 5 s.
            std::this_thread::sleep_for(pause);
        }
    });
}

void GCD::doInForegroundEvery(Block block, double interval) {
    background().async([block = std::move(block), pause = dispatch::fromSeconds(interval)] {
        for (;;) {
            // The pause starts at the post, not when the block ends, so posts can queue up behind
            // a busy main queue.
            dispatch::Queue::main().async(block);
            std::this_thread::sleep_for(pause);
        }
    });
}

void GCD::doInForegroundWhen(Block block, std::shared_ptr<const std::atomic<bool>> flag) {
    if (!flag) {
        return;  // nobody can ever set it
    }
    background().async([block = std::move(block), flag = std::move(flag)] {
        while (!flag->load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        dispatch::Queue::main().async(block);
    });
}

void GCD::doOnce(const Block& block) {
    static dispatch::OnceFlag token;
    dispatch::once(token, [&block] {
        if (block) {
            block();
        }
    });
}

}  // namespace bh
