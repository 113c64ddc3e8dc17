#pragma once
#include <atomic>
#include <functional>
#include <memory>

namespace bh {

// Runs blocks on the dispatch queues. Times are seconds. A block is copied into the queue, so
// anything it captures must own what it uses: tasks here may outlive their caller.
class GCD {
public:
    using Block = std::function<void()>;

    // On the default-priority global queue.
    static void doInBackground(Block block);
    // On the main queue.
    static void doInForeground(Block block);
    // On the main queue once `delay` has passed.
    static void doInForegroundAfter(Block block, double delay);
    // On the default-priority global queue, waiting until the block has finished or `timeout` has
    // passed; a block still running at the time-out goes on by itself. True when it finished.
    static bool doInBackgroundSync(Block block, double timeout);
    // Runs the block, sleeps the interval, and again, for the life of the process (one global-queue
    // worker stays busy with it).
    static void doInBackgroundEvery(Block block, double interval);
    // Posts the block to the main queue, sleeps the interval, and again, for the life of the process.
    static void doInForegroundEvery(Block block, double interval);
    // A global-queue task looks at the flag every 0.1 s and posts the block to the main queue once the
    // flag is true. A flag that never turns true keeps that task polling for the life of the process.
    static void doInForegroundWhen(Block block, std::shared_ptr<const std::atomic<bool>> flag);
    // Runs the block unless a block has already been run through doOnce in this process: one token
    // is shared by every caller, so only the first block ever passed runs.
    static void doOnce(const Block& block);
};

}  // namespace bh
