/*
 * Runs the folder, scratch, iCloud and backup calls of CommonUtils against a temporary directory
 * and compares both the returned path and what is left on disk. All but one test start from a
 * Layout, which points the environment variables at that directory and, when given settings,
 * writes and loads them. The kept cloud URL, the loaded settings and the ubiquity provider outlive
 * a single call, so the order of set-up, reset and lookup decides what a test sees.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/AppPreference.hpp"
#include "core/CommonUtils.hpp"
#include "platform/foundation/BackupFlag.hpp"
#include "platform/foundation/Paths.hpp"
#include "tests/support/TempDir.hpp"

namespace fs = std::filesystem;
namespace pf = platform::foundation;
using bh::AppPreference;
using bh::CommonUtils;
using platform::foundation::plist::Dictionary;

namespace {

// A container and a sandbox of our own, and settings read afresh from the container.
class Layout {
public:
    // With settings, they are written to "pref.plist" and read; without, nothing is read yet.
    explicit Layout(const Dictionary* settings = nullptr) {
        // A cloud URL kept from an earlier test would otherwise be returned here without a new
        // lookup.
        CommonUtils::resetCloudURL();
        if (!settings) return;
        // The environment guards are members and so already in force here, which is why the reload
        // reads this container. The file has to be written before the reload.
        fs::create_directories(container + "/myDoc");
        EXPECT_TRUE(platform::foundation::plist::writeXmlFile(container + "/myDoc/pref.plist", *settings));
        AppPreference::reloadSharedForTesting();
    }
    // A test's provider captures its locals by reference, so it must not stay installed for the
    // next test.
    ~Layout() {
        pf::setUbiquityProvider({});
        CommonUtils::resetCloudURL();
    }

    // Declaration order matters: the directory first, then the paths inside it, then the guards
    // that take the text of those paths. Teardown runs the other way round.
    bhtest::TempDir dir;
    std::string container = dir.sub("group");
    std::string sandbox = dir.sub("sandbox");

private:
    bhtest::EnvGuard c_{"BRAMBLEHOUSE_CONTAINER", container.c_str()};
    bhtest::EnvGuard s_{"BRAMBLEHOUSE_SANDBOX", sandbox.c_str()};
    // No cloud folder by default; a test that wants one sets its own guard or installs a provider.
    bhtest::EnvGuard u_{"BRAMBLEHOUSE_UBIQUITY", nullptr};
    bhtest::EnvGuard r_{"BRAMBLEHOUSE_RESOURCES", nullptr};
};

// What a call leaves on disk: Yes means the folder exists afterwards, No means the path is only
// named, and Platform means the root exists but no "Documents" was made in it.
enum class Made { Yes, No, Platform };

struct Row {
    const char* name;
    std::function<std::string()> op;
    bool inContainer;
    // Appended to the root as it stands, so it begins with a slash, or is empty for the root
    // itself.
    const char* suffix;
    Made made;
};

// "/Library/Caches" alone is only named, while asking for "myCache" creates it with its parents.
const Row kRows[] = {
    {"getDocFolderPath", CommonUtils::getDocFolderPath, true, "/Documents", Made::Yes},
    {"getAppFolderPath", CommonUtils::getAppFolderPath, true, "", Made::Platform},
    {"getBackupFolderPath", CommonUtils::getBackupFolderPath, true, "/Documents/~Backup", Made::Yes},
    {"getDownloadFolderPath", CommonUtils::getDownloadFolderPath, true, "/Documents/Downloads", Made::Yes},
    {"getAppDocFolderPath", CommonUtils::getAppDocFolderPath, true, "/myDoc", Made::Yes},
    {"getDBFolderPath", CommonUtils::getDBFolderPath, true, "/myDoc/db", Made::Yes},
    {"getCacheFolderPath", CommonUtils::getCacheFolderPath, false, "/Library/Caches", Made::No},
    {"getAppCacheFolderPath", CommonUtils::getAppCacheFolderPath, false, "/Library/Caches/myCache", Made::Yes},
    {"getADsPath", CommonUtils::getADsPath, false, "/Library/Caches/myCache/ads", Made::Yes},
    {"getITunesFolderPath", CommonUtils::getITunesFolderPath, false, "/Documents", Made::No},
    {"getAppTempPath", CommonUtils::getAppTempPath, false, "/tmp/Bramblehouse Pro", Made::Yes},
};

// lstat describes a link itself and not its target. The mask drops the file type bits, and a
// failed call leaves the zeroed mode, so the caller's comparison fails as well.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

}  // namespace

TEST(FolderLayout, TableOfFolderOperations) {
    for (const Row& row : kRows) {
        // A fresh root for each row, or a folder made by one operation could satisfy or spoil the
        // check of the next.
        Layout l;
        std::string want = (row.inContainer ? l.container : l.sandbox) + row.suffix;
        EXPECT_EQ(row.op(), want) << row.name;
        switch (row.made) {
            case Made::Yes:
                EXPECT_TRUE(fs::is_directory(want)) << row.name;
                break;
            case Made::No:
                EXPECT_FALSE(fs::exists(want)) << row.name;
                break;
            case Made::Platform:
                EXPECT_TRUE(fs::is_directory(want)) << row.name;
                EXPECT_FALSE(fs::exists(want + "/Documents")) << row.name;
                break;
        }
        // Asking again gives the same path and harms nothing.
        EXPECT_EQ(row.op(), want) << row.name;
    }
}

// The two calls come first because they create the folders; 0700 leaves access to the owner alone.
TEST(FolderLayout, ContainerAndTemporaryFolderArePrivate) {
    Layout l;
    CommonUtils::getDBFolderPath();
    CommonUtils::getAppTempPath();
    EXPECT_EQ(modeOf(l.container), 0700u);
    EXPECT_EQ(modeOf(l.sandbox), 0700u);
    EXPECT_EQ(modeOf(l.sandbox + "/tmp"), 0700u);
}

TEST(FolderLayout, FreshDBFolderIsMadeInOneCall) {
    Layout l;
    // Both levels are missing at the start, so the one call has to make "myDoc" as well as "db".
    EXPECT_FALSE(fs::exists(l.container + "/myDoc"));
    EXPECT_EQ(CommonUtils::getDBFolderPath(), l.container + "/myDoc/db");
    EXPECT_TRUE(fs::is_directory(l.container + "/myDoc/db"));
}

TEST(FolderLayout, AFileWhereAFolderBelongsIsLeftAlone) {
    Layout l;
    fs::create_directories(l.container);
    bhtest::writeFile(l.container + "/Documents", "a file");
    // The path is returned although no folder stands there, so a non-empty result does not prove
    // that the directory exists.
    EXPECT_EQ(CommonUtils::getDocFolderPath(), l.container + "/Documents");
    EXPECT_EQ(bhtest::readFile(l.container + "/Documents"), "a file");
    // Beneath it nothing can be made; the path still comes back.
    EXPECT_EQ(CommonUtils::getBackupFolderPath(), l.container + "/Documents/~Backup");
    EXPECT_TRUE(fs::is_regular_file(l.container + "/Documents"));
}

TEST(FolderLayout, NoContainerGivesNoPaths) {
    bhtest::TempDir tmp;
    bhtest::writeFile(tmp.sub("file"), "x");
    // The container path runs through a regular file, so no directory can be made there, and the
    // folder calls answer with an empty string.
    bhtest::EnvGuard c("BRAMBLEHOUSE_CONTAINER", tmp.sub("file/group").c_str());
    EXPECT_EQ(CommonUtils::getAppFolderPath(), "");
    EXPECT_EQ(CommonUtils::getDocFolderPath(), "");
    EXPECT_EQ(CommonUtils::getDBFolderPath(), "");
    EXPECT_EQ(CommonUtils::getRelativeFilePath("/a/b"), "/a/b");
}

TEST(CleanAppTempDir, AbsentFolderIsNotCreated) {
    Layout l;
    std::string scratch = l.sandbox + "/tmp/Bramblehouse Pro";
    // Cleaning leaves an absent folder absent; it is getAppTempPath that creates it.
    CommonUtils::cleanAppTempDir();
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_EQ(CommonUtils::getAppTempPath(), scratch);
    EXPECT_TRUE(fs::is_directory(scratch));
}

TEST(CleanAppTempDir, PopulatedFolderEndsEmpty) {
    Layout l;
    std::string scratch = CommonUtils::getAppTempPath();
    fs::create_directories(scratch + "/sub/deeper");
    bhtest::writeFile(scratch + "/a.txt", "a");
    bhtest::writeFile(scratch + "/sub/deeper/b.txt", "b");
    CommonUtils::cleanAppTempDir();
    // Fatal, because fs::is_empty throws on a path that does not exist.
    ASSERT_TRUE(fs::is_directory(scratch));
    EXPECT_TRUE(fs::is_empty(scratch));
}

TEST(CleanAppTempDir, LinksAreNeverFollowed) {
    Layout l;
    // The victim lies outside the sandbox. A recursive delete that went through a link would take
    // keep.txt with it.
    std::string victim = l.dir.sub("victim");
    fs::create_directories(victim);
    bhtest::writeFile(victim + "/keep.txt", "keep");
    std::string tmp = *pf::temporaryPath();
    std::string scratch = tmp + "/Bramblehouse Pro";

    // The scratch folder itself replaced by a link.
    fs::create_directory_symlink(victim, scratch);
    CommonUtils::cleanAppTempDir();
    EXPECT_EQ(bhtest::readFile(victim + "/keep.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(scratch));
    // symlink_status does not follow links, so this holds for a real directory only; a plain
    // is_directory would accept a link to one.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(scratch)));
    EXPECT_TRUE(fs::is_empty(scratch));

    // A link inside the scratch folder.
    fs::create_directory_symlink(victim, scratch + "/inside");
    CommonUtils::cleanAppTempDir();
    EXPECT_EQ(bhtest::readFile(victim + "/keep.txt"), "keep");
    EXPECT_TRUE(fs::is_empty(scratch));

    // A plain file in its place.
    fs::remove(scratch);
    bhtest::writeFile(scratch, "x");
    // An entry of the wrong kind is replaced by an empty folder, whereas an absent one is not
    // made.
    CommonUtils::cleanAppTempDir();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(scratch)));
}

TEST(FolderLayout, RelativeFilePath) {
    Layout l;
    std::string c = l.container;  // its own name is "group"
    struct Case {
        std::string in, out;
    };
    // The result is the text after the first "group" up to the next one or the end, so
    // "/x/group/a/group/b" gives "/a/". The name is matched inside a component too: "groupies"
    // gives "ies". Without a match the input comes back unchanged.
    const Case cases[] = {
        {c + "/Documents/a.txt", "/Documents/a.txt"},
        {"/x/group/a/group/b", "/a/"},
        {"/elsewhere/a.txt", "/elsewhere/a.txt"},
        {"groupies", "ies"},
        {"", ""},
    };
    for (const auto& k : cases) EXPECT_EQ(CommonUtils::getRelativeFilePath(k.in), k.out) << k.in;
}

TEST(ICloud, OffGivesNothing) {
    // One round without a settings file and one with the setting stored as false; both must behave
    // alike.
    for (bool present : {false, true}) {
        Dictionary off{{bh::kPrefEnableICloud, false}};
        Layout l(present ? &off : nullptr);
        if (!present) AppPreference::reloadSharedForTesting();  // no file: the shipped default
        std::string cloud = l.dir.sub("cloud");
        // A cloud folder is on offer, so only the setting can be what switches the feature off.
        bhtest::EnvGuard u("BRAMBLEHOUSE_UBIQUITY", cloud.c_str());
        EXPECT_FALSE(CommonUtils::isSinginICloud());
        EXPECT_EQ(CommonUtils::getCloudURL(), std::nullopt);
        // The root and the empty path are tried because a prefix test against an empty cloud path
        // would accept everything.
        for (const std::string& p : {cloud, cloud + "/Documents/a.txt", std::string("/"), std::string()})
            EXPECT_FALSE(CommonUtils::isICloudPath(p)) << p;
        // While the feature is off, asking must not create the cloud folder either.
        EXPECT_FALSE(fs::exists(cloud));
    }
}

TEST(ICloud, OnWithoutUbiquityContainer) {
    Dictionary on{{bh::kPrefEnableICloud, true}};
    Layout l(&on);
    // The setting alone does not count as signed in; a ubiquity container has to be found too.
    EXPECT_FALSE(CommonUtils::isSinginICloud());
    EXPECT_EQ(CommonUtils::getCloudURL(), std::nullopt);
    EXPECT_FALSE(CommonUtils::isICloudPath("/anything"));
}

TEST(ICloud, ContainerIsKeptAndAFailedLookupRetried) {
    // The setting counts as on when stored as the text "YES", just as with true or the number 1 in
    // the other tests.
    Dictionary on{{bh::kPrefEnableICloud, "YES"}};
    Layout l(&on);
    std::string cloud = l.dir.sub("ubiquity");
    // Counts the lookups, which tells a kept URL from one that was asked for again.
    int calls = 0;
    bool available = false;
    pf::setUbiquityProvider([&]() -> std::optional<std::string> {
        ++calls;
        if (!available) return std::nullopt;
        return cloud;
    });

    EXPECT_EQ(CommonUtils::getCloudURL(), std::nullopt);
    // A failed lookup is not remembered, so the next call asks again and the count goes from 1 to
    // 2.
    EXPECT_EQ(calls, 1);
    available = true;
    EXPECT_EQ(CommonUtils::getCloudURL(), cloud + "/Documents");
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(fs::is_directory(cloud + "/Documents"));

    // Kept: the lookup is not asked again, even once it would fail.
    available = false;
    EXPECT_EQ(CommonUtils::getCloudURL(), cloud + "/Documents");
    EXPECT_TRUE(CommonUtils::isICloudPath(cloud + "/Documents/a/b.txt"));
    // A path that is merely the beginning of the container's own path does not lie inside it.
    EXPECT_FALSE(CommonUtils::isICloudPath(cloud + "/Doc"));
    EXPECT_FALSE(CommonUtils::isICloudPath(l.container + "/Documents"));
    EXPECT_EQ(calls, 2);

    // The reset drops the kept URL, so the next call makes a third lookup, which now fails.
    CommonUtils::resetCloudURL();
    EXPECT_EQ(CommonUtils::getCloudURL(), std::nullopt);
    EXPECT_EQ(calls, 3);
}

TEST(ICloud, ContainerFromEnvironment) {
    Dictionary on{{bh::kPrefEnableICloud, 1}};
    Layout l(&on);
    // The trailing slash must not be doubled in the URL: "cloud/" gives "cloud/Documents".
    std::string cloud = l.dir.sub("cloud/");
    bhtest::EnvGuard u("BRAMBLEHOUSE_UBIQUITY", cloud.c_str());
    EXPECT_TRUE(CommonUtils::isSinginICloud());
    EXPECT_EQ(CommonUtils::getCloudURL(), l.dir.sub("cloud/Documents"));
    EXPECT_TRUE(fs::is_directory(l.dir.sub("cloud/Documents")));
}

TEST(ICloud, BackupFlagFollowsTheSetting) {
    struct Case {
        const char* name;
        std::optional<bool> setting;
        bool excluded;
    };
    // An absent setting acts like true; only a stored false excludes the folders from backup.
    const Case cases[] = {{"absent", std::nullopt, false}, {"true", true, false}, {"false", false, true}};
    for (const Case& k : cases) {
        Dictionary settings;
        if (k.setting) settings[bh::kPrefEnableICloudBackup] = *k.setting;
        Layout l(&settings);
        std::string docs = CommonUtils::getDocFolderPath();
        std::string own = CommonUtils::getITunesFolderPath();
        // getITunesFolderPath only names the folder, so it has to be made before it can be marked.
        fs::create_directories(own);
        // Start from the opposite mark so the call has to write it.
        for (const auto& f : {docs, own}) ASSERT_FALSE(pf::setExcludedFromBackup(f, !k.excluded));
        CommonUtils::setupICloudBackupForDocumentFolder();
        EXPECT_EQ(pf::isExcludedFromBackup(docs), k.excluded) << k.name;
        EXPECT_EQ(pf::isExcludedFromBackup(own), k.excluded) << k.name;
    }
}

TEST(ICloud, BackupFlagErrorsAreIgnored) {
    Dictionary settings{{bh::kPrefEnableICloudBackup, false}};
    Layout l(&settings);
    // The program's own documents folder does not exist: nothing to mark, nothing raised.
    CommonUtils::setupICloudBackupForDocumentFolder();
    // The missing folder must not keep the container's documents folder from being marked, nor be
    // created on the way.
    EXPECT_TRUE(pf::isExcludedFromBackup(CommonUtils::getDocFolderPath()));
    EXPECT_FALSE(fs::exists(CommonUtils::getITunesFolderPath()));
}
