/*
 * Checks that the innermost capture receives the lines logged by several threads, and that the
 * outer one takes over again once it is gone.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/log/Log.hpp"

namespace lg = platform::log;

TEST(SystemLog, CaptureSeesLinesFromEveryThreadAndRestoresThePreviousSink) {
    lg::Capture outer;
    {
        lg::Capture inner;
        std::vector<std::thread> ts;
        for (int i = 0; i < 4; ++i)
            ts.emplace_back([i] {
                for (int j = 0; j < 50; ++j) lg::system("t" + std::to_string(i));
            });
        for (auto& t : ts) t.join();
        // Joining first ensures that all 4 x 50 lines are in before they are counted.
        EXPECT_EQ(inner.lines().size(), 200u);
        EXPECT_EQ(inner.count("t3"), 50u);
        EXPECT_TRUE(outer.lines().empty());
    }
    lg::system("after");
    ASSERT_EQ(outer.lines().size(), 1u);
    EXPECT_EQ(outer.lines()[0], "after");
    EXPECT_TRUE(outer.contains("fte"));
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
}
