/*
 * Checks copying and moving single files, with and without replacing the target. The fixture
 * writes a.txt and leaves b.txt absent, so a test that needs an existing target creates it first.
 * An empty error code means success, so ASSERT_FALSE marks calls that have to work. After a
 * refusal the tests look at the contents or the folder listing to see that nothing was lost or
 * left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>

#include "platform/fs/FileOps.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using bhtest::readFile;
using bhtest::writeFile;
namespace sfs = std::filesystem;

// Only the names given: no temporary file left behind.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class FileOpsTest : public ::testing::Test {
protected:
    // Has to stay above the two paths, whose initialisers use it: members are initialised in
    // declaration order.
    bhtest::TempDir dir;
    const std::string a = dir.sub("a.txt");
    const std::string b = dir.sub("b.txt");
    void SetUp() override { writeFile(a, "new content"); }
};

TEST_F(FileOpsTest, CopyNoReplaceRefusesAnExistingTarget) {
    writeFile(b, "old");
    EXPECT_EQ(platform::fs::copyNoReplace(a, b), std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(readFile(b), "old");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
    sfs::remove(b);
    ASSERT_FALSE(platform::fs::copyNoReplace(a, b));
    EXPECT_EQ(readFile(b), "new content");
    EXPECT_EQ(readFile(a), "new content");
}

TEST_F(FileOpsTest, FailedCopyLeavesNoPartialFile) {
    EXPECT_TRUE(platform::fs::copyNoReplace(dir.sub("missing"), b));
    EXPECT_TRUE(platform::fs::copyReplace(dir.path(), b));  // a folder is no file to copy
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST_F(FileOpsTest, ReplacingNeverTouchesAFolder) {
    // The target name is now a folder with something inside, so both replacing calls must refuse
    // it and keep its contents.
    sfs::create_directories(dir.sub("b.txt/inner"));
    EXPECT_EQ(platform::fs::copyReplace(a, b), std::make_error_code(std::errc::is_a_directory));
    EXPECT_EQ(platform::fs::moveReplaceFile(a, b), std::make_error_code(std::errc::is_a_directory));
    EXPECT_TRUE(sfs::is_directory(dir.sub("b.txt/inner")));
    EXPECT_EQ(readFile(a), "new content");
}

TEST_F(FileOpsTest, MoveReplacesAFile) {
    writeFile(b, "old");
    ASSERT_FALSE(platform::fs::moveReplaceFile(a, b));
    EXPECT_EQ(readFile(b), "new content");
    EXPECT_FALSE(sfs::exists(a));
    // The move took the source away, so it is written anew before the copy.
    writeFile(a, "again");
    ASSERT_FALSE(platform::fs::copyReplace(a, b));
    EXPECT_EQ(readFile(b), "again");
}

TEST_F(FileOpsTest, MoveAcrossFilesystemsCopiesThenRemoves) {
    struct stat here {}, shm {};
    // A rename cannot cross filesystems, so the copying path is reached only if the two device
    // numbers differ.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second filesystem at hand";
    // The process id keeps runs at the same time from sharing this file.
    const std::string far = "/dev/shm/bh-fileops-" + std::to_string(::getpid());
    writeFile(far, "far away");
    ASSERT_FALSE(platform::fs::moveReplaceFile(far, b));
    EXPECT_EQ(readFile(b), "far away");
    EXPECT_FALSE(sfs::exists(far));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
