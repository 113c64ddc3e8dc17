/*
 * Pins down the app's shared helper functions: sorting names into kinds, choosing icons, building
 * file names and size texts, saving playback positions, showing a loading cover, and answering
 * questions about device and system. Most are pure functions checked by tables of input and
 * expected result. The others read process-wide state such as the current device facts, the shared
 * preferences, the cache path rule and folders named by environment variables. Those tests set
 * that state first, reload whatever was read earlier, and in the fixtures put it back in TearDown.
 * View tests that start from another thread also depend on this thread pumping the main queue.
 */
#include <gtest/gtest.h>

#include "smb/file/CifsFile.hpp"
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/AppPreference.hpp"
#include "core/BHMetadata.hpp"
#include "core/CommonUtils.hpp"
#include "core/DeviceFacts.hpp"
#include "core/FileTypes.hpp"
#include "core/LocalizedUtils.hpp"
#include "core/ServerInfo.hpp"
#include "core/ViewNode.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using bh::CommonUtils;
namespace fs = std::filesystem;

// ---- Kind tests

using KindTest = bool (*)(std::string_view);
// The short names are the vocabulary for the rows in NamesByKind. The loop there runs over this
// table, so a kind that a row spells differently would not be looked up; it shows only as a
// failure of the kind that was meant.
const std::vector<std::pair<std::string, KindTest>>& kindTests() {
    static const std::vector<std::pair<std::string, KindTest>> tests = {
        {"pdf", CommonUtils::isPDF},
        {"image", CommonUtils::isImage},
        {"movie", CommonUtils::isMovie},
        {"ffmovie", CommonUtils::isFFMpegSupportMovie},
        {"iosmovie", CommonUtils::isIOSSupportedMovie},
        {"ffaudio", CommonUtils::isFFMpegSupportAudio},
        {"audio", CommonUtils::isAudio},
        {"playlist", CommonUtils::isAudioPlaylist},
        {"html", CommonUtils::isHTML},
        {"text", CommonUtils::isText},
        {"webtext", CommonUtils::isTextForWebView},
        {"ebook", CommonUtils::isEBook},
        {"word", CommonUtils::isWord},
        {"excel", CommonUtils::isExcel},
        {"ppt", CommonUtils::isPPT},
        {"keynote", CommonUtils::isKeynote},
        {"numbers", CommonUtils::isNumbers},
        {"pages", CommonUtils::isPages},
        {"iwork", CommonUtils::isIWork},
        {"zip", CommonUtils::isZip},
        {"subtitle", CommonUtils::isExternalSubtitle},
        {"settings", CommonUtils::isSettingsFile},
        {"artwork", CommonUtils::hasArtworkPossible},
        {"supported", CommonUtils::isSupportedFile},
    };
    return tests;
}

// Each row is checked against every test in the table, so it also states which kinds a name must
// not have. A new kind test has to be added to the rows it applies to, or they will fail.
TEST(CommonUtilsKinds, NamesByKind) {
    struct Row {
        std::string name;
        std::set<std::string> kinds;  // every other test is false
    };
    const std::vector<Row> rows = {
        {"a.pdf", {"pdf", "supported"}},
        {"A.PDF", {"pdf", "supported"}},
        {"a.JPG", {"image", "supported"}},
        {"b.jpeg", {"image", "supported"}},
        {"c.heic", {"image", "supported"}},  // by its type
        {"a.psd", {}},                        // an image type, but excluded
        {"a.avi", {"movie", "ffmovie", "supported"}},
        {"a.mkv", {"movie", "ffmovie", "supported"}},
        {"a.MOV", {"movie", "iosmovie", "supported"}},
        {"a.m4v", {"movie", "iosmovie", "supported"}},
        {"a.vob", {"movie", "ffmovie", "supported"}},  // no type, but FFmpeg plays it
        {"a.asf", {"movie", "ffmovie", "artwork", "supported"}},
        {"a.srt", {"subtitle"}},
        {"a.ASS", {"subtitle"}},
        {"a.sub", {}},
        {"x.mid", {}},  // an audio type, but excluded
        {"x.MIDI", {}},
        {"x.MP3", {"audio", "artwork", "supported"}},
        {"x.m4a", {"audio", "artwork", "supported"}},
        {"x.flac", {"audio", "ffaudio", "artwork", "supported"}},
        {"x.dts", {"audio", "ffaudio", "supported"}},
        {"x.aiff", {"audio", "supported"}},
        {"x.cue", {"audio", "playlist", "supported"}},
        {"x.m3u", {"audio", "playlist", "text", "webtext", "supported"}},
        {"notes.md", {"text", "webtext", "supported"}},
        {"a.json", {"text", "webtext", "supported"}},
        {"a.INI", {"text", "supported"}},
        {"readme.txt", {"text", "webtext", "supported"}},
        {"main.cpp", {"text", "webtext", "supported"}},
        {"run.sh", {"text", "webtext", "supported"}},
        {"x.bh.plist", {"settings", "text", "supported"}},
        {"x.BH.PLIST", {}},  // the settings test is case-sensitive
        {"page.html", {"html", "webtext", "supported"}},
        {"page.HTM", {"html", "webtext", "supported"}},
        {"a.webarchive", {"html", "supported"}},
        {"a.rtf", {"webtext", "supported"}},
        {"book.epub", {"ebook"}},
        {"book.mobi", {}},
        {"r.doc", {"word", "supported"}},
        {"r.DOCX", {"word", "supported"}},
        {"s.xlsx", {"excel", "supported"}},
        {"s.csv", {"excel", "webtext", "supported"}},
        {"p.ppsx", {"ppt", "supported"}},
        {"deck.KEY", {"keynote", "iwork", "supported"}},
        {"deck.keynote", {"keynote", "iwork", "supported"}},
        {"b.key.zip", {"keynote", "iwork", "zip", "supported"}},
        {"t.numbers", {"numbers", "iwork", "supported"}},
        {"t.numbers.zip", {"numbers", "iwork", "zip", "supported"}},
        {"d.Pages", {"pages", "iwork", "supported"}},
        {"d.pages.zip", {"pages", "iwork", "zip", "supported"}},
        {"key.zip", {"zip"}},
        {"c.cbz", {"zip"}},
        {"c.RAR", {"zip"}},
        {"x.tar", {}},
        {"x.bin", {}},
        {"noext", {}},
        {"dir.jpg/file", {}},  // the extension of the last component only
        {"", {}},
    };
    for (const auto& row : rows) {
        // The expectation works both ways: a listed kind must answer true and an unlisted one
        // false. "x.m3u", for example, has to be audio, playlist, text and web text at once, but
        // not an image.
        for (const auto& [kind, test] : kindTests())
            EXPECT_EQ(test(row.name), row.kinds.count(kind) == 1) << row.name << " " << kind;
    }
}

// The exclusions are rules of their own, applied whatever the type table says. The test registers
// types that claim these extensions, so a false answer can come only from the exclusion.
TEST(CommonUtilsKinds, ExclusionsHoldWhateverThePlatformTypes) {
    // Declare types that would make these names images and movies.
    bh::filetypes::declareType({"test.image-like", {bh::filetypes::kImage}, {"avi", "mkv", "psd"}, std::nullopt});
    bh::filetypes::declareType({"test.movie-like", {bh::filetypes::kMovie}, {"srt", "sub", "ass"}, std::nullopt});
    bh::filetypes::declareType({"test.audio-like", {bh::filetypes::kAudio}, {"mid"}, std::nullopt});
    // Confirms that the declaration took effect; without it the checks below could pass simply
    // because no such type was known.
    ASSERT_TRUE(bh::filetypes::extensionConformsTo("avi", bh::filetypes::kImage));
    for (const char* name : {"a.avi", "a.MKV", "a.psd"}) EXPECT_FALSE(CommonUtils::isImage(name)) << name;
    for (const char* name : {"a.srt", "a.SUB", "a.ass"}) EXPECT_FALSE(CommonUtils::isMovie(name)) << name;
    EXPECT_FALSE(CommonUtils::isAudio("x.mid"));
    EXPECT_TRUE(CommonUtils::isMovie("a.avi"));  // still a movie by the FFmpeg list
}

TEST(CommonUtilsKinds, EBookBeforeNewerSystems) {
    // Starts from a copy of the present facts, so that only the version differs.
    bh::DeviceFacts facts = bh::DeviceFacts::current();
    facts.foundationVersion = 1047.25;  // an older system: 1047 is not above 1047.25
    bh::DeviceFacts::setCurrent(facts);
    EXPECT_TRUE(CommonUtils::isEBook("a.epub"));
    EXPECT_TRUE(CommonUtils::isEBook("a.MOBI"));
    EXPECT_FALSE(CommonUtils::isEBook("a.pdf"));
    // The facts are shared by the whole process. Resetting them gives the last check the default
    // system, where "mobi" is no longer an e-book, and keeps the old version out of later tests.
    bh::DeviceFacts::reset();
    EXPECT_FALSE(CommonUtils::isEBook("a.mobi"));
}

// Several names have more than one kind, so these rows also fix which kind wins: "x.m3u" is text
// too but gets the music icon, "x.bh.plist" gets settings before text, "s.csv" excel before text,
// and "b.key.zip" keynote before zip. Names without a known kind, including the empty one, get the
// unknown icon.
TEST(CommonUtilsKinds, FileIcons) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.pdf", "pdf.png"},        {"a.JPG", "photos.png"},    {"a.mkv", "video.png"},
        {"x.mp3", "music.png"},      {"x.m3u", "music.png"},     {"x.bh.plist", "settings.png"},
        {"notes.md", "txt.png"},     {"r.docx", "word.png"},     {"s.csv", "excel.png"},
        {"p.pptx", "ppt.png"},       {"b.key.zip", "keynote.png"}, {"t.numbers", "numbers.png"},
        {"d.pages", "pages.png"},    {"c.rar", "zip.png"},       {"page.html", "html.png"},
        {"book.epub", "epub.png"},   {"x.bin", "unknown.png"},   {"", "unknown.png"},
    };
    for (const auto& [name, icon] : cases) EXPECT_EQ(CommonUtils::iconFileName(name), icon) << name;
}

// The ID is fixed at "id-1"; the playback test for connections expects it in both the file name
// and the saved JSON.
std::shared_ptr<bh::ServerInfo> connection(int type, std::map<std::string, std::string> props = {}) {
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID("id-1");
    info->setProtocolType(type);
    info->setProps(std::move(props));
    return info;
}

// For type 3 the icon depends on the reported system text, and for "ToshibaNAS" on the address as
// well. The address is compared with case: "tsb-whdd01" falls back to the general icon, and with
// no address at all the result is plain "nas". For type 7 a protocol value without an icon of its
// own falls back to "ftp". Unknown types such as 8 and -1 give "nas".
TEST(CommonUtilsKinds, ConnectionIcons) {
    using Props = std::map<std::string, std::string>;
    const std::string os = "SMB_SERVER_OS_TYPE", addr = "SMB_SERVER_ADDR_KEY", ftp = "SETTING_FTP_PROTOCOL_KEY";
    struct Case {
        int type;
        Props props;
        std::string icon;
    };
    const std::vector<Case> cases = {
        {0, {}, "local"},
        {1, {}, "dropbox"},
        {2, {}, "googledoc"},
        {3, {}, "nas"},
        {3, {{os, "Windows 5.1"}}, "windows"},
        {3, {{os, "Linux"}}, "linux"},
        {3, {{os, "unix"}}, "linux"},
        {3, {{os, "Darwin"}}, "macos"},
        {3, {{os, "Apple Base Station"}}, "apple_device"},
        {3, {{os, "WDNAS"}}, "wdnas"},
        {3, {{os, "ToshibaNAS"}, {addr, "TSB-WHDD01"}}, "toshiba_whdd"},
        {3, {{os, "ToshibaNAS"}, {addr, "TSB-WADP7"}}, "toshiba_adapter"},
        {3, {{os, "ToshibaNAS"}, {addr, "tsb-whdd01"}}, "toshibanas"},
        {3, {{os, "ToshibaNAS"}, {addr, "192.168.1.5"}}, "toshibanas"},
        {3, {{os, "ToshibaNAS"}}, "nas"},
        {3, {{os, "Plan 9"}}, "nas"},
        {4, {}, "skydrive"},
        {5, {}, "box"},
        {6, {}, "webdav"},
        {7, {}, "ftp"},
        {7, {{ftp, "SETTING_PROTOCOL_FTPS"}}, "ftps"},
        {7, {{ftp, "SETTING_PROTOCOL_SFTP"}}, "sftp"},
        {7, {{ftp, "SETTING_PROTOCOL_FTPES"}}, "ftp"},
        {8, {}, "nas"},
        {-1, {}, "nas"},
    };
    for (const auto& c : cases) {
        auto info = connection(c.type, c.props);
        // The message shows the first property in key order. Where both are set, that is the
        // address, because its key sorts before the system one.
        EXPECT_EQ(CommonUtils::iconImageNameFromServerInfo(info.get()), c.icon)
            << "type " << c.type << " " << (c.props.empty() ? "" : c.props.begin()->second);
    }
    // No connection means the local files, the same icon as type 0.
    EXPECT_EQ(CommonUtils::iconImageNameFromServerInfo(nullptr), "local");
}

// The icon name becomes "common/<name>.png" below the resource folder. The path is returned only
// if the file is there: type 1 finds dropbox.png, while type 5 has no box.png and gives no value.
TEST(CommonUtilsKinds, ConnectionIconImageComesFromTheResources) {
    bhtest::TempDir res;
    bhtest::EnvGuard env("BRAMBLEHOUSE_RESOURCES", res.path().c_str());
    fs::create_directories(res.sub("common"));
    bhtest::writeFile(res.sub("common/dropbox.png"), "png");
    EXPECT_EQ(CommonUtils::iconImageFromServerInfo(connection(1).get()), res.sub("common/dropbox.png"));
    EXPECT_EQ(CommonUtils::iconImageFromServerInfo(connection(5).get()), std::nullopt);
}

// The iWork extensions take a following ".zip" with them; other double endings do not, so
// "a.tar.gz" gives "gz". "key.zip" gives "zip" because nothing stands before "key" to make it an
// extension. The letters keep their case, and folders in front of the name are ignored.
TEST(CommonUtilsKinds, FilePathExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x.key.zip", "key.zip"}, {"x.pages", "pages"},     {"x.numbers.zip", "numbers.zip"},
        {"a.txt", "txt"},         {"a.tar.gz", "gz"},       {"a.zip", "zip"},
        {"key.zip", "zip"},       {"X.KEYNOTE.ZIP", "KEYNOTE.ZIP"}, {"noext", ""},
        {"dir/x.key.zip", "key.zip"},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(CommonUtils::filePathExtension(name), ext) << name;
}

TEST(CommonUtilsKinds, MimeTypesAndSupportedTypes) {
    EXPECT_EQ(CommonUtils::mimeTypeForPath("/a/b/c.PDF"), "application/pdf");
    EXPECT_EQ(CommonUtils::mimeTypeForPath("x.jpg"), "image/jpeg");
    EXPECT_EQ(CommonUtils::mimeTypeForPath("x.mp4"), "video/mp4");
    EXPECT_EQ(CommonUtils::mimeTypeForPath("x.unknownext"), std::nullopt);
    EXPECT_EQ(CommonUtils::mimeTypeForPath("noext"), std::nullopt);
    // Compared as a vector, so the order counts as well as the contents.
    const std::vector<std::string> expected = {"public.text",  "public.composite-content", "public.archive",
                                               "public.content", "public.item",            "public.video",
                                               "public.movie", "public.image",             "com.adobe.pdf",
                                               "public.audio", bh::filetypes::kProductFile};
    EXPECT_EQ(CommonUtils::supportedUTIs(), expected);
}

// Conformance reaches through parent types (a JPEG is an image and also an item), holds for a type
// and itself, and does not run backwards. An unknown type conforms to nothing, not even to the
// general item type.
TEST(CommonUtilsKinds, TypeConformance) {
    namespace ft = bh::filetypes;
    EXPECT_EQ(ft::typeForExtension("JPG"), "public.jpeg");
    EXPECT_TRUE(ft::conformsTo("public.jpeg", ft::kImage));
    EXPECT_TRUE(ft::conformsTo("public.jpeg", ft::kItem));
    EXPECT_TRUE(ft::conformsTo("public.python-script", ft::kPlainText));
    EXPECT_TRUE(ft::conformsTo("public.zip-archive", ft::kArchive));
    EXPECT_TRUE(ft::conformsTo(ft::kImage, ft::kImage));
    EXPECT_FALSE(ft::conformsTo(ft::kImage, "public.jpeg"));
    EXPECT_FALSE(ft::conformsTo(ft::kHTML, ft::kPlainText));
    EXPECT_FALSE(ft::conformsTo("no.such.type", ft::kItem));
    EXPECT_EQ(ft::typeForExtension(""), std::nullopt);
}

// ---- Names

TEST(CommonUtilsNames, GetUniqueFileName) {
    // A free name comes back unchanged; a taken one gets the first free number before its
    // extension. "a.txt" and "a-1.txt" exist, so the answer is "a-2.txt". The extension is the one
    // filePathExtension finds, hence "x-1.key.zip" but "y.tar-1.gz".
    bhtest::TempDir dir;
    for (const char* f : {"a.txt", "a-1.txt", "notes", "x.key.zip", "y.tar.gz"}) bhtest::writeFile(dir.sub(f), "");
    // The link points nowhere, so a check that follows links would call the name free. The name is
    // taken all the same, and the answer must move on to "l-1.txt".
    ASSERT_EQ(::symlink("/nonexistent/target", dir.sub("l.txt").c_str()), 0);
    fs::create_directories(dir.sub("folder"));
    struct Case {
        std::string name;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"new.txt", dir.sub("new.txt")},
        {"a.txt", dir.sub("a-2.txt")},
        {"notes", dir.sub("notes-1")},
        {"x.key.zip", dir.sub("x-1.key.zip")},
        {"y.tar.gz", dir.sub("y.tar-1.gz")},
        {"l.txt", dir.sub("l-1.txt")},  // a dangling link is something
        {"folder", dir.sub("folder-1")},
        // Names that would leave the folder or name it.
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"../a.txt", std::nullopt},
        {"sub/a.txt", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {std::string("a\0b.txt", 7), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CommonUtils::getUniqueFileName(dir.path(), c.name), c.expected) << c.name;
    // A slash at the end of the folder is not doubled. Getting "a-2.txt" a second time also shows
    // that the function only proposes a path and does not create the file; callers have to do that
    // themselves.
    EXPECT_EQ(CommonUtils::getUniqueFileName(dir.path() + "/", "a.txt"), dir.sub("a-2.txt"));
}

// With "f.txt" and the numbers 1 to 9998 taken, 9999 is the last one tried. Once that exists too
// the result is no value, so callers must handle a folder that is full in this sense.
TEST(CommonUtilsNames, GetUniqueFileNameTriesAtMost9999Numbers) {
    bhtest::TempDir dir;
    bhtest::writeFile(dir.sub("f.txt"), "");
    for (int i = 1; i <= 9998; ++i) bhtest::writeFile(dir.sub("f-" + std::to_string(i) + ".txt"), "");
    EXPECT_EQ(CommonUtils::getUniqueFileName(dir.path(), "f.txt"), dir.sub("f-9999.txt"));
    bhtest::writeFile(dir.sub("f-9999.txt"), "");
    EXPECT_EQ(CommonUtils::getUniqueFileName(dir.path(), "f.txt"), std::nullopt);
}

// This looks at single characters, not at what a name means as a path: ".." passes here, though
// getUniqueFileName turns it down. No value and the empty name are both invalid.
TEST(CommonUtilsNames, IsValidFileName) {
    EXPECT_FALSE(CommonUtils::isValidFileName(std::nullopt));
    for (std::string bad : {"", "a:b", "a/b", "a\\b", "a*", "a?", "\"a\"", "<a", "a>", "a|b"})
        EXPECT_FALSE(CommonUtils::isValidFileName(bad)) << bad;
    // The length is given so that the NUL is part of the string; the bare literal would end at "a"
    // and be valid.
    EXPECT_FALSE(CommonUtils::isValidFileName(std::string("a\0b", 3)));
    for (std::string good : {"a", "a.txt", "..", " spaced name ", "é漢字", "a;b,c=d"})
        EXPECT_TRUE(CommonUtils::isValidFileName(good)) << good;
}

// A blank is content: nothing is trimmed before the check.
TEST(CommonUtilsNames, IsEmptyString) {
    EXPECT_TRUE(CommonUtils::isEmptyString(std::nullopt));
    EXPECT_TRUE(CommonUtils::isEmptyString(""));
    EXPECT_FALSE(CommonUtils::isEmptyString(" "));
    EXPECT_FALSE(CommonUtils::isEmptyString("a"));
}

// A unit changes only above its limit, so 1048576 bytes is still "1024.00 KB" and one byte more is
// "1.00 MB". The two functions differ at zero: "0 KB" against "0.00 KB". Negative sizes are shown
// in KB with their sign. The LL suffix makes the product 64 bits wide, since 5 * 1073741824 does
// not fit in 32.
TEST(CommonUtilsNames, SizeTexts) {
    const std::vector<std::pair<std::int64_t, std::string>> readable = {
        {0, "0 KB"},
        {1, "0.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},
        {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"},
        {5LL * 1073741824 + 536870912, "5.50 GB"},
        {-2048, "-2.00 KB"},
    };
    for (const auto& [bytes, text] : readable) EXPECT_EQ(CommonUtils::readableFileSize(bytes), text) << bytes;
    const std::vector<std::pair<std::uint64_t, std::string>> converted = {
        {0, "0.00 KB"}, {1048576, "1024.00 KB"}, {1048577, "1.00 MB"}, {1073741825, "1.00 GB"},
    };
    for (const auto& [bytes, text] : converted) EXPECT_EQ(CommonUtils::convertFileSizeToString(bytes), text) << bytes;
}

// The letters must be upper case. The comparison at the end guards against a constant being
// returned.
TEST(CommonUtilsNames, GenerateUUID) {
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    std::string a = CommonUtils::generateUUID(), b = CommonUtils::generateUUID();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
}

// ---- Playback positions

class PlaybackTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the preferences are read again with this test's own
    // folders in the environment, not those of the test before.
    void SetUp() override { bh::AppPreference::reloadSharedForTesting(); }
    // The rule is process-wide and one test registers a lambda that refers to a local folder.
    // Clearing it here keeps that reference from being used once the folder object is gone.
    void TearDown() override { CommonUtils::setCachePathRule({}); }

    // Sets the two fields that matter for positions: the path decides where the file lies, the
    // name is what is stored in it and compared on loading.
    static bh::BHMetadata record(const std::string& path, const std::string& name) {
        bh::BHMetadata m;
        m.path = path;
        m.name = name;
        return m;
    }
    std::string cache() const { return sandbox_.path() + "/Library/Caches/myCache"; }
    // Writes the preference file and then reloads, because the shared preferences were already
    // read in SetUp and would otherwise keep the earlier setting.
    void setContinuePlayback(bool on) {
        fs::create_directories(container_.sub("myDoc"));
        bhtest::writeFile(container_.sub("myDoc/pref.plist"),
                          std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                      "<key>Continue Playback</key>") +
                              (on ? "<true/>" : "<false/>") + "</dict></plist>");
        bh::AppPreference::reloadSharedForTesting();
    }

    // These must stay above the guards: members are built in the order they are declared, and the
    // guards take their paths from here. Destruction runs the other way, so the guards go first.
    bhtest::TempDir sandbox_, container_;
    bhtest::EnvGuard sandboxEnv_{"BRAMBLEHOUSE_SANDBOX", sandbox_.path().c_str()};
    bhtest::EnvGuard containerEnv_{"BRAMBLEHOUSE_CONTAINER", container_.path().c_str()};
    bhtest::EnvGuard cloudEnv_{"BRAMBLEHOUSE_UBIQUITY", nullptr};
};

// The part after "Documents" is rebuilt below local_caches with ".pos" added. A path without that
// folder, or one that ends at it, has no such part, so these share the single file
// "local_caches.pos". Steps upwards are dropped: "../../../etc/a.mp4" becomes "etc/a.mp4".
TEST_F(PlaybackTest, PositionFilePaths) {
    struct Case {
        std::string path;
        std::string expected;  // below myCache
    };
    const std::vector<Case> cases = {
        {"/x/Documents/Movies/a.mp4", "/local_caches/Movies/a.mp4.pos"},
        {"/x/Documents/a.mp4", "/local_caches/a.mp4.pos"},
        {"/x/Documents", "/local_caches.pos"},
        {"/elsewhere/a.mp4", "/local_caches.pos"},
        {"/x/Documents/../../../etc/a.mp4", "/local_caches/etc/a.mp4.pos"},  // never above the cache
    };
    for (const auto& c : cases) {
        auto path = CommonUtils::posFilePath(nullptr, record(c.path, "a.mp4"));
        ASSERT_TRUE(path) << c.path;
        EXPECT_EQ(*path, cache() + c.expected) << c.path;
        // Asking for the path already creates the folder that will hold it, so a caller can write
        // the file straight away. BadFilesGiveNothing does just that.
        EXPECT_TRUE(fs::is_directory(fs::path(*path).parent_path())) << c.path;
    }
}

TEST_F(PlaybackTest, RoundTripWithoutConnection) {
    auto m = record("/x/Documents/Movies/a.mp4", "A.MP4");
    // Without a position nothing is saved, and no file is left behind.
    EXPECT_FALSE(CommonUtils::savePlayPos(nullptr, m, std::nullopt));
    EXPECT_FALSE(fs::exists(cache() + "/local_caches/Movies/a.mp4.pos"));

    ASSERT_TRUE(CommonUtils::savePlayPos(nullptr, m, 12.5));
    std::string file = cache() + "/local_caches/Movies/a.mp4.pos";
    auto doc = nlohmann::json::parse(bhtest::readFile(file));
    // The file is named after the path, in lower case here, while NAME keeps the record's own
    // spelling "A.MP4". Parsed JSON is compared, so the order of the keys does not matter.
    EXPECT_EQ(doc, nlohmann::json({{"NAME", "A.MP4"}, {"POS", 12.5}}));
    EXPECT_NE(bhtest::readFile(file).find('\n'), std::string::npos);  // pretty-printed

    // The name is compared ignoring case; the file is used once.
    auto same = record("/x/Documents/Movies/a.mp4", "a.mp4");
    EXPECT_EQ(CommonUtils::loadPlayPos(nullptr, same), 12.5);
    EXPECT_FALSE(fs::exists(file));
    // The first load removed the file, so a second one finds nothing. A caller has to keep the
    // value it was given.
    EXPECT_EQ(CommonUtils::loadPlayPos(nullptr, same), std::nullopt);
}

TEST_F(PlaybackTest, AnotherRecordsFileIsLeftAlone) {
    // Records outside "Documents" share one file: the name tells whose it is.
    ASSERT_TRUE(CommonUtils::savePlayPos(nullptr, record("/tmp/a.mp4", "a.mp4"), 3));
    EXPECT_EQ(CommonUtils::loadPlayPos(nullptr, record("/tmp/b.mp4", "b.mp4")), std::nullopt);
    EXPECT_TRUE(fs::exists(cache() + "/local_caches.pos"));
    EXPECT_EQ(CommonUtils::loadPlayPos(nullptr, record("/tmp/a.mp4", "a.mp4")), 3.0);
}

TEST_F(PlaybackTest, BadFilesGiveNothing) {
    auto m = record("/x/Documents/a.mp4", "a.mp4");
    // Taken once for its side effect too: the folder exists after this call, so the writes below
    // can succeed.
    std::string file = *CommonUtils::posFilePath(nullptr, m);
    // In these four texts no name can be matched: the text is not JSON, is an array, lacks NAME,
    // or has a number there. The file cannot be claimed for this record, so it stays.
    for (const char* text : {"not json", "[1,2]", "{\"POS\": 4}", "{\"NAME\": 7, \"POS\": 4}"}) {
        bhtest::writeFile(file, text);
        EXPECT_EQ(CommonUtils::loadPlayPos(nullptr, m), std::nullopt) << text;
        EXPECT_TRUE(fs::exists(file)) << text;
    }
    // The name matches but the position is not a number. The result is still nothing, yet the file
    // is removed, so it is the name, not a usable position, that decides about removal.
    bhtest::writeFile(file, "{\"NAME\": \"a.mp4\", \"POS\": \"later\"}");
    EXPECT_EQ(CommonUtils::loadPlayPos(nullptr, m), std::nullopt);
    EXPECT_FALSE(fs::exists(file));  // it was this record's file
}

// The setting acts on loading, not on saving. With it off, the position is written but not handed
// out, and the file is kept; once it is on again, the same file gives 8.
TEST_F(PlaybackTest, ContinuePlaybackOffGivesNone) {
    auto m = record("/x/Documents/a.mp4", "a.mp4");
    setContinuePlayback(false);
    ASSERT_TRUE(CommonUtils::savePlayPos(nullptr, m, 8));
    EXPECT_EQ(CommonUtils::loadPlayPos(nullptr, m), std::nullopt);
    EXPECT_TRUE(fs::exists(*CommonUtils::posFilePath(nullptr, m)));
    setContinuePlayback(true);
    EXPECT_EQ(CommonUtils::loadPlayPos(nullptr, m), 8.0);
}

// With a connection the place of the file comes from a registered rule instead of the "Documents"
// part. Until a rule is set there is no path, and saving reports false.
TEST_F(PlaybackTest, ConnectionRecordsUseTheCachePathRule) {
    auto info = connection(3);
    auto m = record("smb://nas/share/film.mkv", "film.mkv");
    EXPECT_EQ(CommonUtils::posFilePath(info.get(), m), std::nullopt);  // no rule registered
    EXPECT_FALSE(CommonUtils::savePlayPos(info.get(), m, 1));

    bhtest::TempDir cacheRoot;
    // The rule gives the path of the cached file itself and ".pos" is added to it: "id-1_film.mkv"
    // becomes "id-1_film.mkv.pos". It holds cacheRoot by reference, so it must not outlive this
    // test; TearDown removes it.
    CommonUtils::setCachePathRule([&](const bh::BHMetadata& meta, const bh::ServerInfo* si) {
        return cacheRoot.path() + "/" + si->serverID() + "_" + meta.name;
    });
    std::string file = cacheRoot.sub("id-1_film.mkv.pos");
    EXPECT_EQ(CommonUtils::posFilePath(info.get(), m), file);
    ASSERT_TRUE(CommonUtils::savePlayPos(info.get(), m, 99.25));
    // A connection adds its ID under the key "SEVERID". The whole object is compared, so a change
    // to that spelling fails here.
    EXPECT_EQ(nlohmann::json::parse(bhtest::readFile(file)),
              nlohmann::json({{"NAME", "film.mkv"}, {"SEVERID", "id-1"}, {"POS", 99.25}}));
    EXPECT_EQ(CommonUtils::loadPlayPos(info.get(), m), 99.25);
    EXPECT_FALSE(fs::exists(file));
}

// ---- Views

TEST(CommonUtilsViews, LoadingIndicatorIsAddedOnceAndRemoved) {
    // The origin is deliberately not zero: the cover is placed in the view's own coordinates, so
    // its frame must start at 0,0 and not at 10,20.
    auto view = std::make_shared<bh::ViewNode>("UIView", bh::Rect{{10, 20}, {300, 200}});
    auto other = std::make_shared<bh::ViewNode>();
    view->addSubview(other);

    CommonUtils::showLoadingActivatorInView(view, std::string("Working"));
    ASSERT_EQ(view->subviews().size(), 2u);
    // The tag -2001 is how the cover is found again, both to avoid adding a second one and to
    // remove it. Other subviews should not use it.
    auto cover = view->subviewWithTag(-2001);
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->frame(), (bh::Rect{{0, 0}, {300, 200}}));
    ASSERT_EQ(cover->subviews().size(), 1u);
    auto indicator = std::dynamic_pointer_cast<bh::ProgressIndicatorView>(cover->subviews()[0]);
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->labelText, "Working");
    // Half of the view's 300 by 200, so the indicator sits in the middle of the cover.
    EXPECT_EQ(indicator->center, (bh::Point{150, 100}));
    EXPECT_TRUE(indicator->shown);
    EXPECT_TRUE(indicator->animated);

    // A cover is already there, so the second call adds none and the count stays at two. One
    // removal is then enough, however often it was shown.
    CommonUtils::showLoadingActivatorInView(view, std::string("Again"));
    EXPECT_EQ(view->subviews().size(), 2u);

    CommonUtils::removeLoadingActivatorFromView(view);
    EXPECT_EQ(view->subviewWithTag(-2001), nullptr);
    EXPECT_EQ(view->subviews().size(), 1u);
    // Hiding without a cover does nothing; the unrelated subview must survive.
    CommonUtils::hideLoadingActivatorFromView(view);  // nothing left to remove
    EXPECT_EQ(view->subviews().size(), 1u);

    // An explicit missing title means no text at all. That differs from leaving the argument out,
    // which the next test shows to give the loading text.
    CommonUtils::showLoadingActivatorInView(view, std::nullopt);
    cover = view->subviewWithTag(-2001);
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(std::static_pointer_cast<bh::ProgressIndicatorView>(cover->subviews()[0])->labelText, std::nullopt);
}

TEST(CommonUtilsViews, DefaultTitleIsTheLoadingText) {
    bhtest::TempDir res, sandbox;
    bhtest::EnvGuard sb("BRAMBLEHOUSE_SANDBOX", sandbox.path().c_str());
    // The folder is empty, so the lookup finds no table and falls back to the built-in text. The
    // setting is process-wide and is cleared again at the end.
    bh::LocalizedUtils::setResourceFolders({res.path()});  // no tables: the default text
    auto view = std::make_shared<bh::ViewNode>("UIView", bh::Rect{{0, 0}, {100, 100}});
    CommonUtils::showLoadingActivatorInView(view);
    auto cover = view->subviewWithTag(-2001);
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(std::static_pointer_cast<bh::ProgressIndicatorView>(cover->subviews()[0])->labelText, "Loading...");
    bh::LocalizedUtils::setResourceFolders({});
}

TEST(CommonUtilsViews, CallsFromOtherThreadsRunOnTheMainQueue) {
    namespace dispatch = platform::dispatch;
    auto view = std::make_shared<bh::ViewNode>("UIView", bh::Rect{{0, 0}, {50, 50}});
    dispatch::Semaphore returned;
    // The signal comes after the call returns. This thread is blocked in wait() and cannot run
    // main queue work meanwhile, so the wait can succeed only if the helper posts its work and
    // does not wait for it.
    dispatch::Queue::global().async([view, returned] {
        CommonUtils::showLoadingActivatorInView(view, std::string("bg"));
        returned.signal();
    });
    ASSERT_TRUE(returned.wait(std::chrono::seconds(10)));
    // The main queue has not been pumped yet, so the work was only posted.
    EXPECT_TRUE(view->subviews().empty());
    // runUntil lets this thread work through the main queue until the cover appears, with ten
    // seconds as the limit. The subviews are therefore changed on the same thread that reads them
    // here.
    ASSERT_TRUE(dispatch::runUntil([&] { return view->subviewWithTag(-2001) != nullptr; }, std::chrono::seconds(10)));
    dispatch::Queue::global().async([view] { CommonUtils::removeLoadingActivatorFromView(view); });
    EXPECT_TRUE(dispatch::runUntil([&] { return view->subviews().empty(); }, std::chrono::seconds(10)));
}

// The search starts with the given view itself and goes down one branch before the next. The order
// is Root, A, the B inside A, then the B beside it, so "B" finds the deeper view. A null root
// gives null.
TEST(CommonUtilsViews, FindSubviewInView) {
    auto root = std::make_shared<bh::ViewNode>("Root");
    auto a = std::make_shared<bh::ViewNode>("A");
    auto b = std::make_shared<bh::ViewNode>("B");
    auto a2 = std::make_shared<bh::ViewNode>("B");  // deeper, but earlier in depth-first order
    root->addSubview(a);
    root->addSubview(b);
    a->addSubview(a2);
    EXPECT_EQ(CommonUtils::findSubviewInView(root, "Root"), root);
    EXPECT_EQ(CommonUtils::findSubviewInView(root, "B"), a2);
    EXPECT_EQ(CommonUtils::findSubviewInView(root, "A"), a);
    EXPECT_EQ(CommonUtils::findSubviewInView(root, "C"), nullptr);
    EXPECT_EQ(CommonUtils::findSubviewInView(nullptr, "A"), nullptr);
    EXPECT_EQ(CommonUtils::keyWindow(), nullptr);
    EXPECT_EQ(CommonUtils::detectTextEncodingOfFilePath("/no/such/file"), 1);
}

// ---- Device and system facts

class DeviceTest : public ::testing::Test {
protected:
    // Facts set by a test are shared by the process and would otherwise reach the tests that
    // follow.
    void TearDown() override { bh::DeviceFacts::reset(); }
    // Changes one copy of the present facts and puts it back, so successive calls in a test add
    // up: a field set by an earlier call keeps its value until reset.
    void with(const std::function<void(bh::DeviceFacts&)>& change) {
        bh::DeviceFacts facts = bh::DeviceFacts::current();
        change(facts);
        bh::DeviceFacts::setCurrent(facts);
    }
};

// Models are matched by the start of their name, and a name that fits nothing, including the empty
// one, gets 1536.
TEST_F(DeviceTest, MaxImageSizeByModel) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"iPhone3,1", 1536}, {"iPhone4,1", 1536}, {"iPhone5,2", 1536}, {"iPhone6,1", 1536},
        {"iPhone7,2", 2048}, {"iPhone12,1", 2048}, {"iPad1,1", 1536}, {"iPad2,5", 1536},
        {"iPad3,4", 2600},   {"iPad4,1", 2600},   {"iPad5,3", 3072}, {"iPad13,1", 1536},  // prefix "iPad1"
        {"iPod5,1", 1536},   {"x86_64", 1536},    {"", 1536},
    };
    for (const auto& [model, size] : cases) {
        with([&](bh::DeviceFacts& f) { f.model = model; });
        EXPECT_EQ(CommonUtils::maxImageSizeForDisplay(), size) << model;
    }
}

TEST_F(DeviceTest, SystemVersions) {
    struct Case {
        double foundation;
        bool ios7, ios8, ios10;
    };
    for (const Case& c : std::vector<Case>{{993.9, false, false, false},
                                           {994, true, false, false},
                                           {1047.99, true, false, false},
                                           {1048, true, true, false},
                                           {1299.5, true, true, false},
                                           {1300, true, true, true}}) {
        with([&](bh::DeviceFacts& f) { f.foundationVersion = c.foundation; });
        EXPECT_EQ(CommonUtils::isIOS7orLater(), c.ios7) << c.foundation;
        EXPECT_EQ(CommonUtils::isIOS8orLater(), c.ios8) << c.foundation;
        EXPECT_EQ(CommonUtils::isIOS10orLater(), c.ios10) << c.foundation;
    }
    for (const auto& [version, ac3] : std::vector<std::pair<std::string, bool>>{
             {"9.3", true}, {"9.3.2", true}, {"9.2.1", false}, {"10.0", true}, {"8", false}, {"", false}}) {
        with([&](bh::DeviceFacts& f) { f.systemVersion = version; });
        EXPECT_EQ(CommonUtils::supportAC3(), ac3) << version;
    }
}

TEST_F(DeviceTest, OrientationAndScreen) {
    // Values outside 1 to 4 are reported as 1, so callers can rely on one of four results.
    for (const auto& [raw, shown] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 1}, {5, 1}, {-3, 1}}) {
        with([&](bh::DeviceFacts& f) { f.orientation = raw; });
        EXPECT_EQ(CommonUtils::currentOrientation(), shown) << raw;
    }
    with([](bh::DeviceFacts& f) {
        f.screenBounds = {{5, 6}, {320, 480}};
        f.orientation = 3;
    });
    EXPECT_EQ(CommonUtils::screenBounds(), (bh::Rect{{5, 6}, {320, 480}}));
    // The orientation is still 3 from the call before. On such an older system the helper swaps
    // the sides itself, 320 by 480 becoming 480 by 320, and drops the origin. In orientation 1 the
    // bounds come back as they are.
    with([](bh::DeviceFacts& f) { f.foundationVersion = 1000; });  // an older system in landscape
    EXPECT_EQ(CommonUtils::screenBounds(), (bh::Rect{{0, 0}, {480, 320}}));
    with([](bh::DeviceFacts& f) { f.orientation = 1; });
    EXPECT_EQ(CommonUtils::screenBounds(), (bh::Rect{{5, 6}, {320, 480}}));

    with([](bh::DeviceFacts& f) { f.idiom = bh::DeviceFacts::Idiom::Pad; });
    EXPECT_TRUE(CommonUtils::isIPad());
    EXPECT_FALSE(CommonUtils::isIPhone());
    // After the reset the default facts describe a phone, which the next check needs, as the call
    // above had set the pad idiom.
    bh::DeviceFacts::reset();
    EXPECT_TRUE(CommonUtils::isIPhone());
    EXPECT_FALSE(CommonUtils::touchIdAvailable());
}

// Accepts four decimal parts from 0 to 255 and nothing around them: names, IPv6, a leading blank
// and a "/24" suffix all fail.
TEST(CommonUtilsFacts, IsIpAddress) {
    for (const char* yes : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.1.2.3"})
        EXPECT_TRUE(CommonUtils::isIpAddress(yes)) << yes;
    for (const char* no : {"", "10.0.0.300", "1.2.3", "1.2.3.4.5", "nas.local", " 1.2.3.4", "::1", "1.2.3.4/24"})
        EXPECT_FALSE(CommonUtils::isIpAddress(no)) << no;
    EXPECT_FALSE(CommonUtils::isIpAddress(std::nullopt));
    // The eighth character is a NUL. A check that stopped there would see a good address, so the
    // full length has to be taken into account.
    EXPECT_FALSE(CommonUtils::isIpAddress(std::string("1.2.3.4\0", 8)));
}

// The second size is fitted into the first with its proportions kept, using the smaller of the two
// ratios. For 200 by 100 in 100 by 100 these are 0.5 and 1, which gives 100 by 50. Smaller sizes
// are enlarged: in 400 by 400 the result is 400 by 200. A size with a zero side comes back
// unchanged, and getScaleFactor gives 1 there, so nothing is divided by zero.
TEST(CommonUtilsFacts, Scaling) {
    EXPECT_EQ(CommonUtils::scaleToTargetSize({100, 100}, {200, 100}), (bh::Size{100, 50}));
    EXPECT_EQ(CommonUtils::scaleToTargetSize({400, 400}, {200, 100}), (bh::Size{400, 200}));
    EXPECT_EQ(CommonUtils::scaleToTargetSize({90, 90}, {90, 90}), (bh::Size{90, 90}));
    EXPECT_EQ(CommonUtils::scaleToTargetSize({90, 90}, {0, 10}), (bh::Size{0, 10}));
    EXPECT_DOUBLE_EQ(CommonUtils::getScaleFactor({50, 80}, {100, 100}), 0.5);
    EXPECT_DOUBLE_EQ(CommonUtils::getScaleFactor({100, 100}, {100, 100}), 1);
    EXPECT_DOUBLE_EQ(CommonUtils::getScaleFactor({10, 10}, {0, 0}), 1);
}

// Discovery counts as allowed unless the preferences say otherwise, so an unreadable file gives
// true. The second reload is needed for the new file to be seen.
TEST(CommonUtilsFacts, NetworkDiscoverySetting) {
    bhtest::TempDir sandbox, container;
    bhtest::EnvGuard sb("BRAMBLEHOUSE_SANDBOX", sandbox.path().c_str());
    bhtest::EnvGuard ct("BRAMBLEHOUSE_CONTAINER", container.path().c_str());
    fs::create_directories(container.sub("myDoc"));
    bhtest::writeFile(container.sub("myDoc/pref.plist"), "not a property list");
    bh::AppPreference::reloadSharedForTesting();
    EXPECT_TRUE(CommonUtils::allowNetworkDiscovery());
    bhtest::writeFile(container.sub("myDoc/pref.plist"),
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Enable Network Discovery</key>"
                      "<false/></dict></plist>");
    bh::AppPreference::reloadSharedForTesting();
    EXPECT_FALSE(CommonUtils::allowNetworkDiscovery());
}

TEST(CommonUtilsFacts, AppVersionsFromInfoPlist) {
    bhtest::TempDir res;
    bhtest::EnvGuard env("BRAMBLEHOUSE_RESOURCES", res.path().c_str());
    // Without an Info.plist there is no version. The later calls find the file as soon as it
    // exists, so the earlier miss is not remembered.
    EXPECT_EQ(CommonUtils::currentAppVersion(), std::nullopt);
    fs::create_directories(res.sub("common"));
    bhtest::writeFile(res.sub("common/Info.plist"),
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                      "<key>CFBundleShortVersionString</key><string>3.2</string>"
                      "<key>CFBundleVersion</key><string>417</string></dict></plist>");
    EXPECT_EQ(CommonUtils::currentAppVersion(), "3.2");
    EXPECT_EQ(CommonUtils::currentBuildVersion(), "417");
}

}  // namespace

// The text is passed on as received, with its trailing blank, and is empty until something sets
// nativeOs. Code that compares it has to allow for such blanks.
TEST(CommonUtilsServerOs, NativeOsTextOfTheFileComesBackUnchanged) {
    rivorido::CifsFile file("smb://10.0.0.5/");
    EXPECT_EQ(bh::CommonUtils::serverOSTypeStringWithCifsFile(file), "");
    file.nativeOs = "Windows 5.1 ";
    EXPECT_EQ(bh::CommonUtils::serverOSTypeStringWithCifsFile(file), "Windows 5.1 ");
}
