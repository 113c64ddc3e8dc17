/*
 * Checks how a text is looked up by key in per-language string tables, how the language is chosen,
 * and how table files are parsed. The fixture points the lookup at a temporary resource folder and
 * a fixed preference list, so a test writes its own tables and then asks for texts, languages or
 * bundles. Folders, provider and user defaults are process-wide state, which is why set-up
 * installs them and tear-down clears them. The parser tests need none of that and feed text, bytes
 * or fixture files straight to the reader.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/LocalizedUtils.hpp"
#include "core/StringsFile.hpp"
#include "core/UserDefaults.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using bh::LocalizedUtils;
using bh::StringsFile;
using bh::StringsTable;

// Builds the expected log line for a lookup that found no text. Tests count exact matches, so the
// three blanks after the key matter.
std::string missingLine(const std::string& key) {
    return "****************** ERROR: NEED translation for key: " + key + "   ****************";
}

// A private resource folder, sandbox (user defaults) and preferred-language list per test.
class LocalizedTest : public ::testing::Test {
protected:
    // Defaults are reset first because a stored language outranks the preference list. The empty
    // list then makes "en" the language until a test sets another.
    void SetUp() override {
        bh::UserDefaults::standardUserDefaults().reset();
        LocalizedUtils::setResourceFolders({res_.path()});
        setPreferred({});
    }
    void TearDown() override {
        LocalizedUtils::setResourceFolders({});
        // An empty function brings back the built-in provider, which reads the locale variables.
        // Without this the lambda holding this test's tags would stay installed for later tests.
        LocalizedUtils::setPreferredLocalizationsProvider({});
        bh::UserDefaults::standardUserDefaults().reset();
    }

    // The lambda keeps its own copy of the list, so it stays valid after the caller's vector is
    // gone.
    void setPreferred(std::vector<std::string> tags) {
        LocalizedUtils::setPreferredLocalizationsProvider([tags] { return tags; });
    }
    // A second call for the same id is fine, since create_directories accepts an existing folder.
    // LoadedTablesAreKeptForTheProcess uses that to write another text after the first was loaded.
    void addTable(const std::string& id, const std::string& text) {
        std::filesystem::create_directories(res_.sub(id + ".lproj"));
        bhtest::writeFile(res_.sub(id + ".lproj/Localizable.strings"), text);
    }
    // Writes the key directly and not through setCurrentLanguageId, which drops unknown ids: the
    // cases "fr" and "ZH-HANT" need such an id in the store.
    void storeLanguage(const std::string& id) {
        bh::UserDefaults::standardUserDefaults().setObject(id, bh::CURRENT_LANGUAGE_KEY);
    }

    // The order of these members matters. sandbox_ must exist before sandboxEnv_ takes its path,
    // and as members are destroyed in reverse, the guard ends before its folder goes.
    bhtest::TempDir sandbox_;
    bhtest::EnvGuard sandboxEnv_{"BRAMBLEHOUSE_SANDBOX", sandbox_.path().c_str()};
    bhtest::TempDir res_;
};

// A stored id counts only when it equals a known one; otherwise the preferred tags are tried in
// order, and "en" is the last resort. With {"fr", "it-IT"}, "fr" matches nothing and "it-IT" gives
// "it".
TEST_F(LocalizedTest, LanguageChoice) {
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> preferred;
        std::string expected;
    };
    // No table is written in this test, so the choice can't depend on which folders exist: "de" is
    // chosen without a de.lproj. For Chinese the region picks the script, HK and TW giving
    // "zh-Hant" and CN giving "zh-Hans".
    const std::vector<Case> cases = {
        {"de", {"ja"}, "de"},                // a valid stored id wins
        {"zh-Hant", {}, "zh-Hant"},          //
        {"fr", {"ja"}, "ja"},                // an unknown stored id is ignored
        {"ZH-HANT", {"sv"}, "sv"},           // ids are exact
        {std::nullopt, {"zh-HK"}, "zh-Hant"},
        {std::nullopt, {"zh-TW"}, "zh-Hant"},
        {std::nullopt, {"zh-CN"}, "zh-Hans"},
        {std::nullopt, {"zh-Hans"}, "zh-Hans"},
        {std::nullopt, {"fr"}, "en"},
        {std::nullopt, {}, "en"},
        {std::nullopt, {"de-DE"}, "de"},
        {std::nullopt, {"fr", "it-IT"}, "it"},  // the first language the program has
        {std::nullopt, {"es_ES.UTF-8"}, "es"},
    };
    for (const auto& c : cases) {
        // A valid id left over from one case would outrank the preferences of the cases after it.
        bh::UserDefaults::standardUserDefaults().reset();
        if (c.stored) storeLanguage(*c.stored);
        setPreferred(c.preferred);
        EXPECT_EQ(LocalizedUtils::currentLanguageId(), c.expected)
            << "stored " << c.stored.value_or("(none)") << ", first preferred "
            << (c.preferred.empty() ? "(none)" : c.preferred[0]);
    }
}

// LANGUAGE and LC_ALL each outrank LANG, and an empty LANGUAGE counts as unset. LANGUAGE may hold
// several entries split at ":". An entry loses its codeset and modifier and has "_" turned into
// "-", so "sv_SE@euro" gives "sv-SE". "C" and "POSIX" name no language and give an empty list.
TEST_F(LocalizedTest, PreferredLanguagesFromEnvironment) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, "zh_HK.UTF-8", {"zh-HK"}},
        {"fr:de_DE", nullptr, "en_US.UTF-8", {"fr", "de-DE"}},
        {nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", {"ja-JP"}},
        {nullptr, nullptr, "C", {}},
        {nullptr, nullptr, "POSIX", {}},
        {nullptr, nullptr, nullptr, {}},
        {"", nullptr, "sv_SE@euro", {"sv-SE"}},
    };
    for (const auto& c : cases) {
        // LC_MESSAGES gets nullptr in every case, so a value from the machine that runs the test
        // can't take part. The guards last for one pass of the loop.
        bhtest::EnvGuard a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), m("LC_MESSAGES", nullptr),
            l("LANG", c.lang);
        EXPECT_EQ(LocalizedUtils::preferredLocalizationsFromEnvironment(), c.expected)
            << (c.lang ? c.lang : "(no LANG)");
    }
}

TEST_F(LocalizedTest, DefaultProviderReadsTheEnvironment) {
    // Replaces the empty list from SetUp with the built-in provider, to run the whole chain:
    // "zh_HK.UTF-8" becomes the tag "zh-HK", that selects "zh-Hant", and the text comes from that
    // table.
    LocalizedUtils::setPreferredLocalizationsProvider({});
    bhtest::EnvGuard a("LANGUAGE", nullptr), b("LC_ALL", nullptr), m("LC_MESSAGES", nullptr), l("LANG", "zh_HK.UTF-8");
    addTable("en", "\"title\" = \"Title\";");
    addTable("zh-Hant", "\"title\" = \"標題\";");
    EXPECT_EQ(LocalizedUtils::currentLanguageId(), "zh-Hant");
    EXPECT_EQ(LocalizedUtils::localizedStringForKey("title", "Title"), "標題");
}

// The cases fix the order of the search: the chosen language's table, the "en" table, the caller's
// default, and last the key itself. Only the last two log a line. A default of "" is still a
// default and is returned as it is; only nullopt leads on to the key.
TEST_F(LocalizedTest, Fallback) {
    // The x in the raw string's delimiter is needed: "Both (en)" contains a closing bracket
    // followed by a quote, which would end a plain R"(...)" literal too early.
    addTable("en", R"x("both" = "Both (en)"; "english.only" = "English only"; "empty.here" = "Not empty";)x");
    addTable("zh-Hant", R"("both" = "兩者"; "marker" = "<<<NOTFOUND>>>"; "empty.here" = "";)");
    struct Case {
        std::string language;
        std::string key;
        std::optional<std::string> comment;
        std::string expected;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"zh-Hant", "both", "Both", "兩者", false},
        {"zh-Hant", "english.only", "x", "English only", false},  // missing in the chosen language
        {"zh-Hant", "empty.here", "x", "Not empty", false},       // an empty text counts as missing
        {"zh-Hant", "marker", "Default", "Default", true},        // the not-found marker is no text
        {"ja", "both", std::nullopt, "Both (en)", false},         // no folder for the language
        {"en", "both", "Both", "Both (en)", false},
        {"zh-Hant", "nowhere", "Loading...", "Loading...", true},
        {"zh-Hant", "nowhere", std::nullopt, "nowhere", true},
        {"en", "nowhere", "", "", true},
    };
    for (const auto& c : cases) {
        setPreferred({c.language});
        platform::log::Capture capture;
        EXPECT_EQ(LocalizedUtils::localizedStringForKey(c.key, c.comment), c.expected) << c.language << " " << c.key;
        // This count fixes the wording, and the size check after it shows that nothing else was
        // logged, for example when the English table supplied the text.
        EXPECT_EQ(capture.count(missingLine(c.key)), c.logged ? 1u : 0u) << c.key;
        EXPECT_EQ(capture.lines().size(), c.logged ? 1u : 0u) << c.key;
    }
}

// Misses are not remembered: the same key asked for twice gives two equal lines.
TEST_F(LocalizedTest, MissingKeyIsLoggedOncePerLookup) {
    addTable("en", R"("ok" = "OK";)");
    platform::log::Capture capture;
    EXPECT_EQ(LocalizedUtils::localizedStringForKey("common.loading", "Loading..."), "Loading...");
    EXPECT_EQ(LocalizedUtils::localizedStringForKey("common.loading", "Loading..."), "Loading...");
    ASSERT_EQ(capture.lines().size(), 2u);
    // Spelled out in full and not built with missingLine(), so a slip in that helper can't hide a
    // changed message.
    EXPECT_EQ(capture.lines()[0], "****************** ERROR: NEED translation for key: common.loading   ****************");
    EXPECT_EQ(capture.lines()[1], capture.lines()[0]);
}

// Without a single folder the lookup still returns the default, and it logs once, not once per
// table tried. "en" has no built-in bundle either: without its folder the result is null.
TEST_F(LocalizedTest, NoTablesAtAllGivesTheDefault) {
    platform::log::Capture capture;
    EXPECT_EQ(LocalizedUtils::localizedStringForKey("ok", "OK"), "OK");
    EXPECT_EQ(capture.count(missingLine("ok")), 1u);
    EXPECT_EQ(LocalizedUtils::bundleForLangId("en"), nullptr);
}

// A missing folder must not be remembered as missing. The first lookup falls back to English; once
// de.lproj exists, the same call gives the German text with no reset in between.
TEST_F(LocalizedTest, LanguageFolderCreatedBetweenTwoCallsIsFoundOnTheSecond) {
    addTable("en", R"("title" = "Title";)");
    setPreferred({"de"});
    EXPECT_EQ(LocalizedUtils::bundleForLangId("de"), nullptr);
    EXPECT_EQ(LocalizedUtils::localizedStringForKey("title", "x"), "Title");
    addTable("de", R"("title" = "Titel";)");
    auto bundle = LocalizedUtils::bundleForLangId("de");
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->path, res_.sub("de.lproj"));
    EXPECT_EQ(LocalizedUtils::localizedStringForKey("title", "x"), "Titel");
}

TEST_F(LocalizedTest, LoadedTablesAreKeptForTheProcess) {
    addTable("en", R"("title" = "Title";)");
    auto first = LocalizedUtils::bundleForLangId("en");
    ASSERT_NE(first, nullptr);
    addTable("en", R"("title" = "Changed";)");
    // The pointers are compared, so this asks for the very same bundle and not an equal one. A
    // bundle that was found is kept, and a later change of its file goes unseen, unlike a folder
    // that was missing before.
    EXPECT_EQ(LocalizedUtils::bundleForLangId("en"), first);
    EXPECT_EQ(LocalizedUtils::localizedStringForKey("title", "x"), "Title");
}

TEST_F(LocalizedTest, BundleIdsNeverLeaveTheResourceFolder) {
    // This folder really exists, so "inner/x" would find a bundle if the id were simply joined to
    // the path. It has to be refused for its form.
    std::filesystem::create_directories(res_.sub("inner/x.lproj"));
    for (const char* id : {"", ".", "..", "inner/x", "../res"}) EXPECT_EQ(LocalizedUtils::bundleForLangId(id), nullptr) << id;
}

// A missing folder gives null, but a folder without Localizable.strings gives a bundle with no
// texts. Its keys then fall back to English like any other missing key.
TEST_F(LocalizedTest, FolderWithoutTableIsAnEmptyBundle) {
    std::filesystem::create_directories(res_.sub("sv.lproj"));
    addTable("en", R"("k" = "English";)");
    setPreferred({"sv"});
    ASSERT_NE(LocalizedUtils::bundleForLangId("sv"), nullptr);
    EXPECT_EQ(LocalizedUtils::localizedStringForKey("k", "d"), "English");
}

// A table that can't be parsed costs only its texts: the bundle is still returned, with an empty
// table, and the reason goes to the log. Here the value's closing quote is missing, so the reader
// meets the end of the text inside it.
TEST_F(LocalizedTest, MalformedTableIsReportedAndEmpty) {
    addTable("en", R"("k" = "never closed;)");
    // Must be in place before the first request for the bundle, because the table is read during
    // that call.
    platform::log::Capture capture;
    auto bundle = LocalizedUtils::bundleForLangId("en");
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->table.empty());
    EXPECT_TRUE(capture.contains("Cannot read string table"));
}

// An unknown id changes nothing: the language stays "ja" and no file is written. A known id
// outranks the preferred "ja" from then on.
TEST_F(LocalizedTest, SetCurrentLanguageIdStoresKnownIdsOnly) {
    setPreferred({"ja"});
    LocalizedUtils::setCurrentLanguageId("xx");
    EXPECT_EQ(LocalizedUtils::currentLanguageId(), "ja");
    // The sandbox is new for this test, so a file found here would have to come from the refused
    // call.
    EXPECT_FALSE(std::filesystem::exists(*bh::UserDefaults::filePath()));

    LocalizedUtils::setCurrentLanguageId("sv");
    EXPECT_EQ(LocalizedUtils::currentLanguageId(), "sv");
    // Saved at once: a fresh read of the file sees it.
    bh::UserDefaults::standardUserDefaults().reset();
    EXPECT_EQ(bh::UserDefaults::standardUserDefaults().stringForKey(bh::CURRENT_LANGUAGE_KEY), "sv");
    EXPECT_EQ(LocalizedUtils::currentLanguageId(), "sv");
}

// An id outside the eight known languages is its own display name: "fr" gives "fr" and "" gives
// "".
TEST_F(LocalizedTest, LanguageTable) {
    ASSERT_EQ(LocalizedUtils::languages().size(), 8u);
    const std::vector<std::pair<std::string, std::string>> names = {
        {"en", "English"}, {"zh-Hans", "简体中文"}, {"zh-Hant", "繁體中文"}, {"ja", "日本語"},
        {"de", "Deutsch"}, {"sv", "Svenska"},       {"it", "Italiano"},     {"es", "Spanish"},
        {"fr", "fr"},      {"", ""},
    };
    for (const auto& [id, name] : names) EXPECT_EQ(LocalizedUtils::languageDisplayNameForId(id), name) << id;
}

// The shipped English table holds every key the programs look up, with the texts given at the calls.
TEST(LocalizedShippedTable, EnglishHasEveryKeyWithItsDefault) {
    bhtest::TempDir sandbox;
    bhtest::EnvGuard sb("BRAMBLEHOUSE_SANDBOX", sandbox.path().c_str());
    bhtest::EnvGuard res("BRAMBLEHOUSE_RESOURCES", BH_RESOURCE_DIR);
    // With no folders set by hand the lookup goes to the one named by BRAMBLEHOUSE_RESOURCES, so
    // that guard has to be alive for as long as texts are asked for.
    LocalizedUtils::setResourceFolders({});
    LocalizedUtils::setPreferredLocalizationsProvider([] { return std::vector<std::string>{"en"}; });
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"common.loading", "Loading..."},
        {"ok", "OK"},
        {"cancel", "Cancel"},
        {"error", "Error"},
        {"done", "Done"},
        {"yes", "Yes"},
        {"no", "No"},
        {"detail.downloading", "Downloading"},
        {"ext.transfer", "File Transfer"},
        {"ext.cancel_transfer", "Cancel Transfer"},
        {"ext.cancel_transfer_message", "Cancel Transfer"},
        {"ext.save_here", "Save to here"},
        {"ext.move_here", "Move to here"},
        {"serverfolder.login.title", "Login"},
        {"serverfolder.login", "Login"},
        {"serverfolder.save_login", "Save & Login"},
        {"trans.finished.message", "Finished"},
        {"trans.failed.colon.message", "Failed:"},
        {"wrapper.permission.denied", "Permission Denied"},
        {"wrapper.cannot.init.cifs.context", "Cannot init context"},
        {"wrapper.cannot.get.server.stream.url", "Cannot get the server stream URL"},
        {"cifswrapper.unknown.host", "Unknown host"},
        {"cifswrapper.fail.connect", "Failed to connect"},
        {"cifswrapper.socket.timeout", "Socket timeout"},
        {"cifswrapper.socket.exception", "Socket exception"},
        {"wrapper.cannot.read.file", "cannot read file %@"},
        {"wrapper.folder.exist", "Folder '%@' already exists!"},
        {"wrapper.all.files.title", "All Files (+Shared)"},
        {"wrapper.starred.files", "Starred Files"},
        {"cifswrapper.cannot.list.dir", "failed to list files"},
        {"cifswrapper.cannot.download.file", "failed download"},
        {"cifswrapper.cannot.upload.file", "failed upload"},
    };
    platform::log::Capture capture;
    // The default passed is "?", which equals none of the expected texts. A key missing from the
    // table therefore shows as a mismatch and can't pass by way of its default.
    for (const auto& [key, text] : keys) EXPECT_EQ(LocalizedUtils::localizedStringForKey(key, "?"), text) << key;
    // The operation failures without a default at the call still have an English text.
    for (const char* key : {"cifswrapper.cannot.copy.file", "cifswrapper.cannot.create.folder",
                            "cifswrapper.cannot.delete.file", "cifswrapper.cannot.move.file",
                            "cifswrapper.cannot.rename.file"})
        EXPECT_NE(LocalizedUtils::localizedStringForKey(key, std::nullopt), key);
    // A miss would have logged a line, so an empty capture means that the table served every
    // lookup above. front() is evaluated only when the check fails, and then there is a line to
    // show.
    EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
    // No fixture cleans up after this test, so the lambda is removed here.
    LocalizedUtils::setPreferredLocalizationsProvider({});
}

// ---- ".strings" reader

TEST(StringsFileParser, Cases) {
    // No table and an empty table are different results: blank or comment-only text is valid and
    // gives an empty one. Among the rules the cases fix, comments may stand between tokens but are
    // plain text inside quotes, simple words need no quotes, a key without "=" is its own value,
    // and the later of two equal keys wins.
    struct Case {
        std::string text;
        std::optional<StringsTable> expected;  // none: malformed
    };
    // \U takes a UTF-16 unit. D83D followed at once by DE00 is a surrogate pair and becomes one
    // character, U+1F600. With " x " between them neither half has its partner, and each turns
    // into EF BF BD, the UTF-8 form of U+FFFD.
    const std::vector<Case> cases = {
        {"", StringsTable{}},
        {"  /* only a comment */ // and another\n", StringsTable{}},
        {R"("a" = "b";)", StringsTable{{"a", "b"}}},
        {"\"a\"\n=\n\"b\"\n;\"c\"=\"d\";", StringsTable{{"a", "b"}, {"c", "d"}}},
        {"/* x */ \"a\" /* y */ = // z\n \"b\" ; // end", StringsTable{{"a", "b"}}},
        {R"("k" = "l1\nl2\t\"q\" \\ \'s\'";)", StringsTable{{"k", "l1\nl2\t\"q\" \\ 's'"}}},
        {R"("k" = "\U00e9\u00E9 \UD83D\UDE00";)", StringsTable{{"k", "éé 😀"}}},
        {R"("k" = "\UD83D x \UDE00";)", StringsTable{{"k", "\xEF\xBF\xBD x \xEF\xBF\xBD"}}},  // lone halves
        {R"("k" = "/* not a comment */ // nor this";)", StringsTable{{"k", "/* not a comment */ // nor this"}}},
        {R"("k" = "first"; "k" = "second";)", StringsTable{{"k", "second"}}},
        {R"("same";)", StringsTable{{"same", "same"}}},
        {"plain.key = value_1;", StringsTable{{"plain.key", "value_1"}}},
        {R"("" = "empty key";)", StringsTable{{"", "empty key"}}},
        {"\"k\" = \"a\nb\";", StringsTable{{"k", "a\nb"}}},
        {R"("k" = "v")", std::nullopt},             // no ";"
        {R"("k" = "v)", std::nullopt},              // unterminated text
        {R"("k" = ;)", std::nullopt},               // no value
        {R"("k" "v";)", std::nullopt},              // no "="
        {"/* never closed \"k\" = \"v\";", std::nullopt},
        {R"("k" = "\U";)", std::nullopt},
        {R"("k" = "v"; garbage!)", std::nullopt},
    };
    for (const auto& c : cases) {
        StringsFile::Result r = StringsFile::parseText(c.text);
        // One malformed statement discards the whole table: the last case gives none, although its
        // first pair is fine.
        EXPECT_EQ(r.table, c.expected) << c.text;
        if (!c.expected) {
            EXPECT_NE(r.error.find("line"), std::string::npos) << c.text;
        }
    }
}

TEST(StringsFileParser, ErrorNamesTheLine) {
    StringsFile::Result r = StringsFile::parseText("\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";\n");
    EXPECT_FALSE(r.table);
    EXPECT_EQ(r.error, "expected ';' at line 3");
}

TEST(StringsFileParser, EncodingsGiveTheSameTable) {
    // The texts include characters of two, three and four UTF-8 bytes (é, 繁, 😀). The last needs a
    // surrogate pair in UTF-16, so a decoder that works unit by unit would fail here.
    const StringsTable expected = {
        {"greeting", "Hello"},         {"multi.line", "one\ntwo"}, {"quoted", "say \"hi\" \\ done"},
        {"unicode", "café 😀"},  {"cjk", "繁體中文"},
    };
    for (const char* name : {"sample-utf8.strings", "sample-utf8-bom.strings", "sample-utf16le.strings",
                             "sample-utf16be.strings"}) {
        StringsFile::Result r = StringsFile::load(std::string(BH_TEST_FIXTURES) + "/strings/" + name);
        // ASSERT and not EXPECT, since the next line dereferences the table.
        ASSERT_TRUE(r.table) << name << ": " << r.error;
        EXPECT_EQ(*r.table, expected) << name;
    }
}

// A file that is absent and one that can't be decoded fail alike, with no table and a non-empty
// error, so a caller needs one check for both.
TEST(StringsFileParser, BrokenFilesAreRefused) {
    for (const char* name : {"broken-utf8.strings", "odd-utf16le.strings", "does-not-exist.strings"}) {
        StringsFile::Result r = StringsFile::load(std::string(BH_TEST_FIXTURES) + "/strings/" + name);
        EXPECT_FALSE(r.table) << name;
        EXPECT_FALSE(r.error.empty()) << name;
    }
    // A UTF-16 text with a lone surrogate unit cannot be turned into UTF-8.
    const std::vector<std::uint8_t> lone = {0xFF, 0xFE, '"', 0, 0x3D, 0xD8, '"', 0, ';', 0};
    // FF FE marks little-endian units, so 3D D8 reads as D83D, a high half, and the unit after it
    // is the closing quote. A lone half written as a \U escape is replaced by U+FFFD, but in the
    // raw file it makes the whole text fail.
    EXPECT_FALSE(StringsFile::parse(lone).table);
}

}  // namespace
