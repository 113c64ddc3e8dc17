/*
 * Exercises AppPreference against real property list files in a temporary container, from finding
 * the path through loading, reading and changing to saving. Paths come from environment variables,
 * so a test sets up its environment first, then usually places a fixture, calls load() and
 * compares either snapshot() or the raw file bytes. The expected settings live in
 * fixtureSettings(), so that function and the fixture files have to change together. The shared
 * instance outlives a single test, which is why the test that uses it reloads it explicitly.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/AppPreference.hpp"
#include "core/CommonUtils.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "tests/support/TempDir.hpp"

namespace fs = std::filesystem;
namespace plist = platform::foundation::plist;
using bh::AppPreference;
using plist::Dictionary;
using plist::Value;

namespace {

const std::string kPrefFixtures = std::string(BH_TEST_FIXTURES) + "/pref/";

// A container of our own, and a resource root whose common default is `defaultPref` (a fixture
// name) or the shipped resources when none is given.
class PrefEnv {
public:
    // The body runs after all members, including the guard r_, are initialised, so the resource
    // path set here replaces the null that r_ started with.
    explicit PrefEnv(const char* defaultPref = nullptr) {
        if (defaultPref) {
            fs::create_directories(dir.sub("resources/common"));
            fs::copy_file(kPrefFixtures + defaultPref, dir.sub("resources/common/pref.plist"));
            ::setenv("BRAMBLEHOUSE_RESOURCES", dir.sub("resources").c_str(), 1);
        }
    }
    std::string prefPath() const { return container + "/myDoc/pref.plist"; }
    // Creates myDoc first because copy_file makes no parent directories; overwriting lets a test
    // place a fixture over a file that is already there.
    void place(const char* fixture) const {
        fs::create_directories(container + "/myDoc");
        fs::copy_file(kPrefFixtures + fixture, prefPath(), fs::copy_options::overwrite_existing);
    }

    // Must stay ahead of container and the guards: members are initialised in declaration order,
    // and those initialisers call dir.sub() or container.c_str().
    bhtest::TempDir dir;
    std::string container = dir.sub("group");

private:
    bhtest::EnvGuard c_{"BRAMBLEHOUSE_CONTAINER", container.c_str()};
    bhtest::EnvGuard s_{"BRAMBLEHOUSE_SANDBOX", dir.sub("sandbox").c_str()};
    bhtest::EnvGuard r_{"BRAMBLEHOUSE_RESOURCES", nullptr};
};

// The dictionary make_fixtures.py wrote.
Dictionary fixtureSettings() {
    // The four switches are stored as a boolean, an integer and two texts, so one load covers
    // several conversions. The plain text and the array show that entries with no boolean meaning
    // survive loading too.
    return Dictionary{
        {"Enable Network Discovery", false},
        {"Enable iCloud", 1},
        {"Enable iCloud Backup", "NO"},
        {"Continue Playback", "YES"},
        {"Main Application Setting", "kept as is"},
        {"Sort Order", plist::Array{3, 1, 2}},
    };
}

}  // namespace

TEST(AppPreference, PathIsInMyDoc) {
    PrefEnv env;
    AppPreference pref;
    EXPECT_EQ(pref.prefFilePath(), env.prefPath());
}

TEST(AppPreference, MissingFileGetsTheProgramDefault) {
    PrefEnv env("pref-xml.plist");
    AppPreference pref;
    pref.load();
    ASSERT_TRUE(fs::is_regular_file(env.prefPath()));
    // Comparing bytes, not just settings, also catches a default that was parsed and written back
    // in another layout.
    EXPECT_EQ(bhtest::readFile(env.prefPath()), bhtest::readFile(kPrefFixtures + "pref-xml.plist"));
    EXPECT_EQ(pref.snapshot(), fixtureSettings());
    EXPECT_FALSE(pref.boolForKey(bh::kPrefEnableNetworkDiscovery, true));
}

TEST(AppPreference, ShippedDefaultCarriesTheFourKeys) {
    PrefEnv env;
    AppPreference pref;
    pref.load();
    EXPECT_EQ(bhtest::readFile(env.prefPath()), bhtest::readFile(std::string(BH_RESOURCE_DIR) + "/common/pref.plist"));
    // The whole dictionary is compared, so a key added to the shipped default fails here until it
    // is listed.
    EXPECT_EQ(pref.snapshot(), (Dictionary{{bh::kPrefEnableNetworkDiscovery, true},
                                           {bh::kPrefEnableICloud, false},
                                           {bh::kPrefEnableICloudBackup, true},
                                           {bh::kPrefContinuePlayback, true}}));
}

TEST(AppPreference, AnExistingFileIsNotReplacedByTheDefault) {
    PrefEnv env("pref-xml.plist");
    env.place("pref-binary.plist");
    AppPreference pref;
    pref.load();
    // The default and the placed file hold the same settings in different formats, so only the
    // bytes can tell which one is on disk.
    EXPECT_EQ(bhtest::readFile(env.prefPath()), bhtest::readFile(kPrefFixtures + "pref-binary.plist"));
}

TEST(AppPreference, BinaryAndXmlGiveTheSameSettings) {
    for (const char* name : {"pref-binary.plist", "pref-xml.plist"}) {
        PrefEnv env;
        env.place(name);
        AppPreference pref;
        pref.load();
        EXPECT_EQ(pref.snapshot(), fixtureSettings()) << name;
        // Each of the four keys in another node kind.
        EXPECT_FALSE(pref.boolForKey(bh::kPrefEnableNetworkDiscovery, true)) << name;
        // Each default passed in these four checks is the opposite of the expected answer, so a
        // missing or unreadable key cannot pass by luck.
        EXPECT_TRUE(pref.boolForKey(bh::kPrefEnableICloud, false)) << name;
        EXPECT_FALSE(pref.boolForKey(bh::kPrefEnableICloudBackup, true)) << name;
        EXPECT_TRUE(pref.boolForKey(bh::kPrefContinuePlayback, false)) << name;
    }
}

TEST(AppPreference, UnusableFilesGiveEmptySettings) {
    for (const char* name : {"not-dict.plist", "garbage.plist"}) {
        // A usable default is available here, so the empty result also shows that load() does not
        // fall back to it when the existing file cannot be used.
        PrefEnv env("pref-xml.plist");
        env.place(name);
        AppPreference pref;
        // Set before load() so that an empty snapshot proves the earlier contents were discarded.
        pref.setValue(Value("stale"), "k");
        pref.load();
        EXPECT_TRUE(pref.snapshot().empty()) << name;
        EXPECT_TRUE(pref.boolForKey(bh::kPrefEnableNetworkDiscovery, true)) << name;
        // The unusable file is the main application's; it stays.
        EXPECT_EQ(bhtest::readFile(env.prefPath()), bhtest::readFile(kPrefFixtures + name)) << name;
    }
}

TEST(AppPreference, NoDefaultAndNoFileGiveEmptySettings) {
    PrefEnv env;
    ::setenv("BRAMBLEHOUSE_RESOURCES", env.dir.sub("no-resources").c_str(), 1);
    AppPreference pref;
    pref.load();
    EXPECT_TRUE(pref.snapshot().empty());
    EXPECT_FALSE(fs::exists(env.prefPath()));
}

TEST(AppPreference, NoContainerGivesEmptySettings) {
    bhtest::TempDir tmp;
    // A regular file stands where a parent directory is needed, so the container "file/group"
    // cannot be created.
    bhtest::writeFile(tmp.sub("file"), "x");
    bhtest::EnvGuard c("BRAMBLEHOUSE_CONTAINER", tmp.sub("file/group").c_str());
    AppPreference pref;
    EXPECT_EQ(pref.prefFilePath(), "");
    pref.load();
    EXPECT_TRUE(pref.snapshot().empty());
    EXPECT_FALSE(pref.save());
}

TEST(AppPreference, ReadOncePerInstance) {
    PrefEnv env;
    env.place("pref-xml.plist");
    AppPreference& shared = AppPreference::sharedAppPreference();
    AppPreference::reloadSharedForTesting();  // the whole binary may share one process
    EXPECT_EQ(&shared, &AppPreference::sharedAppPreference());
    EXPECT_FALSE(shared.boolForKey(bh::kPrefEnableNetworkDiscovery, true));

    // The file now says true, but the shared instance keeps answering false from memory until it
    // is reloaded.
    ASSERT_TRUE(plist::writeXmlFile(env.prefPath(), Dictionary{{bh::kPrefEnableNetworkDiscovery, true}}));
    EXPECT_FALSE(AppPreference::sharedAppPreference().boolForKey(bh::kPrefEnableNetworkDiscovery, true));
    AppPreference::reloadSharedForTesting();
    EXPECT_TRUE(AppPreference::sharedAppPreference().boolForKey(bh::kPrefEnableNetworkDiscovery, false));
}

TEST(AppPreference, InMemoryChangesAndSave) {
    PrefEnv env;
    env.place("pref-binary.plist");
    AppPreference pref;
    pref.load();
    pref.setValue(Value(false), bh::kPrefContinuePlayback);
    pref.setValue(Value(plist::Data{1, 2}), "Blob");
    // Setting nullopt removes the key, just as removeValueForKey does; removing a key that was
    // never there has no effect.
    pref.setValue(std::nullopt, "Main Application Setting");
    pref.removeValueForKey("Sort Order");
    pref.removeValueForKey("never there");
    EXPECT_EQ(pref.valueForKey("Main Application Setting"), std::nullopt);
    EXPECT_EQ(pref.valueForKey(bh::kPrefContinuePlayback), Value(false));
    // Nothing reaches the file until save.
    EXPECT_EQ(bhtest::readFile(env.prefPath()), bhtest::readFile(kPrefFixtures + "pref-binary.plist"));

    ASSERT_TRUE(pref.save());
    AppPreference again;
    again.load();
    EXPECT_EQ(again.snapshot(), pref.snapshot());
    // The file was placed as binary, so finding an XML header shows that save() writes XML
    // whatever format was loaded.
    EXPECT_NE(bhtest::readFile(env.prefPath()).find("<?xml"), std::string::npos);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(env.container + "/myDoc")) ++files;
    // A temporary file left behind by save() would count as a second entry.
    EXPECT_EQ(files, 1u);
}

TEST(AppPreference, BooleanReading) {
    PrefEnv env;
    struct Case {
        const char* what;
        Value value;
        bool expect;  // under both defaults
    };
    // A number is true when it is not zero, so real 0.5 is true, yet the text "0.5" is false. In
    // the text cases leading blanks and zeros are passed over: " yes" and "007" are true, while
    // "0" and blank text are false.
    const Case cases[] = {
        {"true", true, true},         {"false", false, false},     {"integer 0", 0, false},
        {"integer 5", 5, true},       {"integer -1", -1, true},    {"real 0.5", 0.5, true},
        {"real 0", 0.0, false},       {"YES", "YES", true},        {"true text", "true", true},
        {" yes", " yes", true},       {"T", "T", true},            {"1", "1", true},
        {"-9", "-9", true},           {"007", "007", true},        {"NO", "NO", false},
        {"false text", "false", false}, {"0", "0", false},         {"empty", "", false},
        {"0.5 text", "0.5", false},   {"blank", "  ", false},
    };
    for (const Case& k : cases) {
        AppPreference pref;
        pref.setValue(k.value, "k");
        EXPECT_EQ(pref.boolForKey("k", false), k.expect) << k.what;
        EXPECT_EQ(pref.boolForKey("k", true), k.expect) << k.what;
    }
    AppPreference pref;
    EXPECT_TRUE(pref.boolForKey("absent", true));
    EXPECT_FALSE(pref.boolForKey("absent", false));
    // Data has no boolean reading, so it behaves like an absent key and the caller's default comes
    // back.
    pref.setValue(Value(plist::Data{1}), "data");
    EXPECT_TRUE(pref.boolForKey("data", true));
    EXPECT_FALSE(pref.boolForKey("data", false));
}
