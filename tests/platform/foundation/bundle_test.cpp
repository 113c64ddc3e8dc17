/*
 * Checks resource lookup against real folders: an environment variable picks the root, the program
 * name picks a folder inside it, and a name is looked for there before "common". The program name
 * is shared by the whole process, so a test sets it before relying on it.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Paths.hpp"
#include "tests/support/TempDir.hpp"

namespace pf = platform::foundation;
namespace fs = std::filesystem;

TEST(Bundle, DefaultRootIsTheShippedResources) {
    bhtest::EnvGuard r("BRAMBLEHOUSE_RESOURCES", nullptr);
    EXPECT_EQ(pf::bundle::resourceRoot(), BH_RESOURCE_DIR);
    ASSERT_TRUE(pf::setProgramName("gleanway"));
    EXPECT_EQ(pf::bundle::resourceFolder(), std::string(BH_RESOURCE_DIR) + "/gleanway");
    EXPECT_EQ(pf::bundle::resourcePath("pref.plist"), std::string(BH_RESOURCE_DIR) + "/common/pref.plist");
}

TEST(Bundle, ProgramFolderBeforeCommonFolder) {
    bhtest::TempDir tmp;
    bhtest::EnvGuard r("BRAMBLEHOUSE_RESOURCES", tmp.path().c_str());
    ASSERT_TRUE(pf::setProgramName("ferrydeck"));
    fs::create_directories(tmp.sub("common"));
    fs::create_directories(tmp.sub("ferrydeck"));
    // Exists under "common" but is a folder, so the lookup of "folder" below must give nothing.
    fs::create_directories(tmp.sub("common/folder"));
    bhtest::writeFile(tmp.sub("common/a.txt"), "common");
    bhtest::writeFile(tmp.sub("common/b.txt"), "common");
    bhtest::writeFile(tmp.sub("ferrydeck/a.txt"), "own");

    EXPECT_EQ(pf::bundle::resourcePath("a.txt"), tmp.sub("ferrydeck/a.txt"));
    EXPECT_EQ(pf::bundle::resourcePath("b.txt"), tmp.sub("common/b.txt"));
    EXPECT_EQ(pf::bundle::resourcePath("c.txt"), std::nullopt);
    EXPECT_EQ(pf::bundle::resourcePath("folder"), std::nullopt);
    // Joined to the program's folder, "../common/a.txt" would reach a real file, so nullopt means
    // the name itself is refused.
    for (const char* bad : {"", ".", "..", "../common/a.txt", "common/a.txt"})
        EXPECT_EQ(pf::bundle::resourcePath(bad), std::nullopt) << bad;
}
