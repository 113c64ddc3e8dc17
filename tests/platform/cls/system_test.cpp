/*
 * Checks a process-wide property table and the millisecond clock. The table takes its first values
 * from the platform and the environment just once, so the tests of those values run in child
 * processes that set the environment before touching the table and report through their exit code.
 * The remaining tests use the table of the current process and remove the key they add.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/cls/Properties.hpp"
#include "platform/cls/System.hpp"

using cls::System;

// The table is made at its first use; these checks run in a freshly started copy of the test
// program so that no earlier use in this process has made it already.
class ClsSystemTable : public ::testing::Test {
protected:
    // The threadsafe style runs the test program anew for each death test, where the default could
    // fork a process whose table is already filled.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ClsSystemTable, IsPrefilledWhenFirstUsed) {
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    const std::string sysname = u.sysname;
    // The comparison happens in the child, so its result comes back as exit code 0 or 1. Changes
    // to the environment end with the child.
    EXPECT_EXIT(
        {
            ::setenv("TMPDIR", "/var/scratch-for-test", 1);
            const bool ok = System::getProperty("os.name") == sysname &&
                            System::getProperty("line.separator") == "\n" && System::lineSeparator() == "\n" &&
                            System::getProperty("file.encoding") == "UTF-8" &&
                            System::getProperty(System::kTempDir) == "/var/scratch-for-test";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ClsSystemTable, TempFolderDefaultsToSlashTmp) {
    EXPECT_EXIT(
        {
            ::unsetenv("TMPDIR");
            std::exit(System::getProperty("temp.dir") == "/tmp" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // An empty TMPDIR counts like a missing one. It needs a child of its own because the first one
    // has already filled its table.
    EXPECT_EXIT(
        {
            ::setenv("TMPDIR", "", 1);
            std::exit(System::getProperty("temp.dir") == "/tmp" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ClsSystem, PropertiesCanBeSetReadListedAndCleared) {
    // The key must be absent at the start; clearing it at the end lets the test run again in the
    // same process.
    EXPECT_FALSE(System::getProperty("rivorido.test.key").has_value());
    EXPECT_EQ(System::getProperty("rivorido.test.key", "fallback"), "fallback");
    EXPECT_FALSE(System::setProperty("rivorido.test.key", "1").has_value());
    EXPECT_EQ(System::setProperty("rivorido.test.key", "2"), "1");
    EXPECT_EQ(System::getProperty("rivorido.test.key"), "2");

    const auto names = System::names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const char* key : {"os.name", "line.separator", "temp.dir", "file.encoding", "rivorido.test.key"})
        EXPECT_NE(std::find(names.begin(), names.end(), key), names.end()) << key;

    EXPECT_EQ(System::clearProperty("rivorido.test.key"), "2");
    EXPECT_FALSE(System::getProperty("rivorido.test.key").has_value());
    // Comparing addresses shows that both calls return the same table and not copies.
    EXPECT_EQ(&System::properties(), &System::properties());
}

TEST(ClsSystem, CurrentTimeIsWallClockMilliseconds) {
    using namespace std::chrono;
    // The value must lie between two readings of the system clock. All three are in whole
    // milliseconds, so they may well be equal.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto now = System::currentTimeMillis();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}
