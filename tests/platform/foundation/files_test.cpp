/*
 * Exercises the file primitives, the UUID generator and the backup mark, mostly on real files in a
 * temporary folder of the test's own. The file calls return an error code that converts to false
 * on success, so ASSERT_FALSE guards a step that has to work, while a comparison with std::errc
 * pins down the expected failure. Reading files back and listing the folder afterwards shows what
 * a refused call left alone and whether a stray file remains.
 */
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/foundation/BackupFlag.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tests/support/TempDir.hpp"

namespace pf = platform::foundation;
namespace fs = std::filesystem;

namespace {

// Sorted because directory_iterator promises no order, and the tests compare the whole list.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    bhtest::TempDir tmp;
    std::string path = tmp.sub("pref.plist");
    // The old content is longer than the new, 4096 bytes against 3, so an overwrite without
    // truncation would show up as leftover bytes after "new".
    bhtest::writeFile(path, std::string(4096, 'o'));
    ASSERT_FALSE(pf::writeFileAtomically(path, std::string("new")));
    EXPECT_EQ(bhtest::readFile(path), "new");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"pref.plist"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With no mode argument the result is 0600; the explicit 0644 below must then take effect on
    // the same existing path.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Empty content is still a write: the file has to end up with zero length, not keep "new".
    ASSERT_FALSE(pf::writeFileAtomically(path, std::string(), 0644));
    EXPECT_EQ(bhtest::readFile(path), "");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Files, AtomicWriteFailsCleanly) {
    bhtest::TempDir tmp;
    // A missing parent folder is reported, not created.
    EXPECT_EQ(pf::writeFileAtomically(tmp.sub("missing/f"), std::string("x")), std::errc::no_such_file_or_directory);
    // The target is a folder: rename fails and the written-aside copy is removed.
    fs::create_directory(tmp.sub("dir"));
    EXPECT_TRUE(pf::writeFileAtomically(tmp.sub("dir"), std::string("x")));
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"dir"});
}

TEST(Files, RenameNoReplaceRefusesAnExistingTarget) {
    bhtest::TempDir tmp;
    bhtest::writeFile(tmp.sub("a"), "A");
    bhtest::writeFile(tmp.sub("b"), "B");
    EXPECT_EQ(pf::renameNoReplace(tmp.sub("a"), tmp.sub("b")), std::errc::file_exists);
    // A refused rename must leave both sides intact, so source and target are both read back.
    EXPECT_EQ(bhtest::readFile(tmp.sub("a")), "A");
    EXPECT_EQ(bhtest::readFile(tmp.sub("b")), "B");

    EXPECT_FALSE(pf::renameNoReplace(tmp.sub("a"), tmp.sub("c")));
    EXPECT_FALSE(fs::exists(tmp.sub("a")));
    EXPECT_EQ(bhtest::readFile(tmp.sub("c")), "A");
    EXPECT_EQ(pf::renameNoReplace(tmp.sub("gone"), tmp.sub("d")), std::errc::no_such_file_or_directory);
}

TEST(Files, WriteNoReplaceKeepsAFileAlreadyThere) {
    bhtest::TempDir tmp;
    std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
    ASSERT_FALSE(pf::writeFileNoReplace(tmp.sub("f"), bytes));
    EXPECT_EQ(bhtest::readFile(tmp.sub("f")), "new");
    std::vector<std::uint8_t> other{'x'};
    EXPECT_EQ(pf::writeFileNoReplace(tmp.sub("f"), other), std::errc::file_exists);
    EXPECT_EQ(bhtest::readFile(tmp.sub("f")), "new");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"f"});
}

TEST(Files, ReadWholeFile) {
    bhtest::TempDir tmp;
    std::string big(200000, '\0');
    // Since 7 is odd, i * 7 runs through all 256 byte values, NUL included, so a reader that
    // stopped at a zero byte would fail the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    bhtest::writeFile(tmp.sub("f"), big);
    std::vector<std::uint8_t> out;
    ASSERT_FALSE(pf::readWholeFile(tmp.sub("f"), out));
    EXPECT_EQ(std::string(out.begin(), out.end()), big);
    // The vector still holds 200000 bytes from the read above, so finding it empty shows that a
    // failed read clears it.
    EXPECT_TRUE(pf::readWholeFile(tmp.path(), out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(pf::readWholeFile(tmp.sub("none"), out));
}

TEST(Uuid, UpperCaseCanonicalTextAndRandom) {
    // The fixed 4 is the version of a random UUID, and 8, 9, A or B in the fourth group carries
    // its variant bits.
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        std::string id = pf::generateUUID();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so 16 entries mean that no id came twice.
    EXPECT_EQ(seen.size(), 16u);
}

TEST(BackupFlag, SetAndClear) {
    bhtest::TempDir tmp;
    std::string folder = tmp.sub("Documents");
    fs::create_directory(folder);
    EXPECT_FALSE(pf::isExcludedFromBackup(folder));
    struct Step {
        bool set;
        bool expect;
    };
    // Each value is applied twice in a row, so marking a marked folder and clearing a clear one
    // must also succeed; the last step marks it again after a clear.
    for (Step s : {Step{true, true}, Step{true, true}, Step{false, false}, Step{false, false}, Step{true, true}}) {
        EXPECT_FALSE(pf::setExcludedFromBackup(folder, s.set));
        EXPECT_EQ(pf::isExcludedFromBackup(folder), s.expect);
        // Another spelling of the same folder sees the same mark.
        EXPECT_EQ(pf::isExcludedFromBackup(tmp.path() + "/./Documents/"), s.expect);
    }
    EXPECT_EQ(pf::setExcludedFromBackup(tmp.sub("missing"), true), std::errc::no_such_file_or_directory);
    // Asking about a missing folder answers false, whereas marking it is an error.
    EXPECT_FALSE(pf::isExcludedFromBackup(tmp.sub("missing")));
}

TEST(BackupFlag, KeptInProcessWhereTheFileSystemHasNoUserAttributes) {
    // sysfs takes no user attributes.
    const std::string folder = "/sys/kernel";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no sysfs";
    EXPECT_FALSE(pf::setExcludedFromBackup(folder, true));
    EXPECT_TRUE(pf::isExcludedFromBackup(folder));
    EXPECT_TRUE(pf::isExcludedFromBackup("/sys/kernel/"));
    // Clearing has to remove the mark held in the process too, or the folder would still count as
    // excluded below.
    EXPECT_FALSE(pf::setExcludedFromBackup(folder, false));
    EXPECT_FALSE(pf::isExcludedFromBackup(folder));
}
