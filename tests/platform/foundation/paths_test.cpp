/*
 * Checks how the container, sandbox, temporary and ubiquity paths follow from environment
 * variables and the program name, and which lookups create their folder. A lookup returns an
 * optional, empty when the folder cannot be made, is refused or is not configured. Variables and
 * program name belong to the process, so the tests set those they depend on and point them into a
 * temporary folder wherever something is created.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/foundation/Paths.hpp"
#include "tests/support/TempDir.hpp"

namespace pf = platform::foundation;
namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission bits.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

}  // namespace

TEST(Paths, ContainerFromEnvironmentIsCreatedPrivate) {
    bhtest::TempDir tmp;
    std::string want = tmp.sub("a/b/group");
    bhtest::EnvGuard env("BRAMBLEHOUSE_CONTAINER", want.c_str());
    ASSERT_EQ(pf::containerPath(), want);
    EXPECT_TRUE(fs::is_directory(want));
    EXPECT_EQ(modeOf(want), 0700u);
    // The parents made on the way are private as well, not just the last folder.
    EXPECT_EQ(modeOf(tmp.sub("a")), 0700u);
}

TEST(Paths, DefaultsFollowXdgDataHome) {
    bhtest::TempDir tmp;
    // Both overrides are unset, as a value from the caller's environment would otherwise decide
    // the paths.
    bhtest::EnvGuard c("BRAMBLEHOUSE_CONTAINER", nullptr);
    bhtest::EnvGuard s("BRAMBLEHOUSE_SANDBOX", nullptr);
    bhtest::EnvGuard x("XDG_DATA_HOME", tmp.sub("data").c_str());
    ASSERT_TRUE(pf::setProgramName("lodestock"));
    EXPECT_EQ(pf::containerPath(), tmp.sub("data/bramblehouse/group"));
    EXPECT_EQ(modeOf(tmp.sub("data/bramblehouse/group")), 0700u);
    EXPECT_EQ(pf::sandboxPath(), tmp.sub("data/bramblehouse/sandbox/lodestock"));
    EXPECT_EQ(pf::cachesPath(), tmp.sub("data/bramblehouse/sandbox/lodestock/Library/Caches"));
    EXPECT_EQ(pf::documentsPath(), tmp.sub("data/bramblehouse/sandbox/lodestock/Documents"));
    // Named only: the program's caches and documents folders are not made by the lookup.
    EXPECT_FALSE(fs::exists(*pf::cachesPath()));
    EXPECT_FALSE(fs::exists(*pf::documentsPath()));
}

TEST(Paths, RelativeXdgDataHomeIsIgnoredForHome) {
    bhtest::TempDir tmp;
    bhtest::EnvGuard c("BRAMBLEHOUSE_CONTAINER", nullptr);
    // The XDG rules call for absolute paths, so this value is passed over. HOME points into the
    // temporary folder, which keeps the fallback from creating anything in the real home.
    bhtest::EnvGuard x("XDG_DATA_HOME", "relative/data");
    bhtest::EnvGuard h("HOME", tmp.path().c_str());
    EXPECT_EQ(pf::containerPath(), tmp.sub(".local/share/bramblehouse/group"));
}

TEST(Paths, NoContainerWhenTheFolderCannotBeMade) {
    bhtest::TempDir tmp;
    // A regular file stands where a parent folder is needed, so "file/group" cannot be created.
    bhtest::writeFile(tmp.sub("file"), "x");
    bhtest::EnvGuard c("BRAMBLEHOUSE_CONTAINER", tmp.sub("file/group").c_str());
    EXPECT_EQ(pf::containerPath(), std::nullopt);
}

TEST(Paths, ProgramNameMustBeAPlainName) {
    // The name becomes one component of the sandbox path, so a slash or ".." would lead to another
    // folder.
    for (const char* bad : {"", ".", "..", "a/b", "/abs"}) EXPECT_FALSE(pf::setProgramName(bad)) << bad;
    EXPECT_TRUE(pf::setProgramName("ferrydeck"));
    EXPECT_EQ(pf::programName(), "ferrydeck");
    // A refused name must not disturb the one set before it.
    EXPECT_FALSE(pf::setProgramName("../x"));
    EXPECT_EQ(pf::programName(), "ferrydeck");
}

TEST(Paths, TemporaryFolderIsPrivate) {
    bhtest::TempDir tmp;
    bhtest::EnvGuard s("BRAMBLEHOUSE_SANDBOX", tmp.sub("box").c_str());
    auto t = pf::temporaryPath();
    ASSERT_EQ(t, tmp.sub("box/tmp"));
    EXPECT_EQ(modeOf(*t), 0700u);
    // Opens the existing folder up by hand; the next lookup has to bring it back to 0700, so the
    // mode is enforced beyond creation.
    ASSERT_EQ(::chmod(t->c_str(), 0777), 0);
    EXPECT_EQ(pf::temporaryPath(), t);
    EXPECT_EQ(modeOf(*t), 0700u);
}

TEST(Paths, TemporaryFolderThatIsALinkIsRefused) {
    bhtest::TempDir tmp;
    fs::create_directories(tmp.sub("box"));
    fs::create_directories(tmp.sub("elsewhere"));
    // The link leads to a real folder, so a check that followed it would accept it. The refusal
    // must also leave the link in place.
    fs::create_directory_symlink(tmp.sub("elsewhere"), tmp.sub("box/tmp"));
    bhtest::EnvGuard s("BRAMBLEHOUSE_SANDBOX", tmp.sub("box").c_str());
    EXPECT_EQ(pf::temporaryPath(), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(tmp.sub("box/tmp")));
}

TEST(Paths, UbiquityContainerAbsentUnlessConfigured) {
    bhtest::EnvGuard u("BRAMBLEHOUSE_UBIQUITY", nullptr);
    EXPECT_EQ(pf::ubiquityContainerPath(), std::nullopt);
    {
        bhtest::EnvGuard set("BRAMBLEHOUSE_UBIQUITY", "/srv/cloud");
        EXPECT_EQ(pf::ubiquityContainerPath(), "/srv/cloud");
    }
    int calls = 0;
    // The setter hands back the previous provider, which is put back below. That has to happen
    // before the test ends, because the lambda refers to the local counter.
    auto old = pf::setUbiquityProvider([&]() -> std::optional<std::string> {
        ++calls;
        return "/fake/ubiquity";
    });
    EXPECT_EQ(pf::ubiquityContainerPath(), "/fake/ubiquity");
    EXPECT_EQ(calls, 1);
    pf::setUbiquityProvider(old);
    EXPECT_EQ(pf::ubiquityContainerPath(), std::nullopt);
}
