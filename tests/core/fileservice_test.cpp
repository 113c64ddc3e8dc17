/*
 * Exercises FileService against real files: where a record's cache folder lies, how preview images
 * follow a rename, move, copy or removal, and how metadata is read from a path. The cache tests
 * build a FolderLayout, plant small files whose text marks their origin, run one operation and
 * read the text back, so a replaced file can be told from one left alone. The cache rules are
 * reached through static functions, the type and metadata helpers through the one shared service
 * object. The iCloud test also changes preferences and a provider that live outside the test body,
 * so the order of its setup and cleanup matters.
 */
#include "core/FileService.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/AppPreference.hpp"
#include "core/CommonUtils.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "tests/core/FakeWrapper.hpp"
#include "tests/support/TempDir.hpp"

namespace fs = std::filesystem;
namespace pf = platform::foundation;
using bh::FileService;
using bhtest::makeRecord;
using bhtest::makeServerInfo;

namespace {

// Builds a record as for a file on the device: the name is the last path component, and the local
// flag is set by hand. The tests pass it with a null server info, so the folder has to come from
// the path alone.
bh::BHMetadataPtr deviceFile(const std::string& path) {
    auto m = makeRecord(path, fs::path(path).filename().string());
    m->isLocalFile = true;
    return m;
}

// The content of a file, or none when nothing is there.
std::optional<std::string> contentAt(const std::string& path) {
    // Keeps a missing file apart from an empty one: missing gives none, empty gives an empty
    // string.
    if (!fs::exists(path)) return std::nullopt;
    return bhtest::readFile(path);
}

// The folder is whatever follows the first "Documents" in the path, minus the file name. For
// "/x/Documents/a/b/c.jpg" the rest is "/a/b/c.jpg", which gives "/a/b" under the cache. The match
// is on text, not on a whole component, so "/x/DocumentsOld/a.jpg" leaves "Old". A path without
// the word falls back to the cache folder itself.
TEST(FileServiceTest, DeviceFileCacheFolderTable) {
    bhtest::FolderLayout layout;
    const std::string cache = layout.cacheFolder();
    struct Row {
        const char* path;
        std::string expected;
    };
    const Row rows[] = {
        {"/x/Documents/Photos/a.jpg", cache + "/Photos"},
        {"/x/Documents/a.jpg", cache},
        {"/x/Documents/a/b/c.jpg", cache + "/a/b"},
        {"/x/elsewhere/a.jpg", cache},
        {"/x/Documents/Documents/a.jpg", cache + "/Documents"},  // after the first occurrence
        {"/x/DocumentsOld/a.jpg", cache + "/Old"},                // stays inside "myCache"
        {"/x/Documents/../../../a.jpg", ""},                     // would leave it
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FileService::cachePathForMetadata(deviceFile(row.path), nullptr), row.expected) << row.path;
        // An empty result means the path was refused, so there is no folder to look for. For the
        // other rows the lookup must also have created the folder, since callers get a path they
        // can write into.
        if (!row.expected.empty()) {
            EXPECT_TRUE(fs::is_directory(row.expected)) << row.path;
        }
    }
    EXPECT_FALSE(fs::exists(layout.sandbox + "/Library/Caches/a.jpg"));

    // The folder rule names the same places without making them.
    EXPECT_EQ(FileService::cachePathForLocalFolder("/x/Documents/New/Sub"), cache + "/New/Sub");
    // This call takes a folder, not a file, so its last component is kept: "Documents/New/Sub"
    // gives "New/Sub", and "Documents" alone gives the cache root.
    EXPECT_EQ(FileService::cachePathForLocalFolder("/x/Documents"), cache);
    EXPECT_FALSE(fs::exists(cache + "/New"));

    // Server records: the facade's path, for a file its folder.
    auto info = makeServerInfo(3);
    EXPECT_EQ(FileService::cachePathForMetadata(makeRecord("smb://nas/share/a/b.jpg", "b.jpg"), info),
              cache + "/srv1/nas/share/a");
    EXPECT_EQ(FileService::cachePathForMetadata(makeRecord("smb://nas/share/dir/", "dir", true), info),
              cache + "/srv1/nas/share/dir");
    EXPECT_TRUE(fs::is_directory(cache + "/srv1/nas/share/dir"));
    // The two parent steps cancel "nas" and then "srv1", which would leave the server's own
    // folder, so the answer is empty.
    EXPECT_EQ(FileService::cachePathForMetadata(makeRecord("smb://nas/../../a.jpg", "a.jpg"), info), "");
}

TEST(FileServiceTest, ICloudFilesHaveTheirOwnCacheFolder) {
    bhtest::FolderLayout layout;
    fs::create_directories(layout.container + "/myDoc");
    pf::plist::Dictionary prefs{{bh::kPrefEnableICloud, true}};
    // The preference has to be on disk before the shared preferences are reloaded below, or the
    // reload would not see iCloud switched on.
    ASSERT_TRUE(pf::plist::writeXmlFile(layout.container + "/myDoc/pref.plist", prefs));
    bh::AppPreference::reloadSharedForTesting();
    bh::CommonUtils::resetCloudURL();
    const std::string ubiquity = layout.dir.sub("ubiquity");
    // The lambda holds a reference to the local string, so the provider must be taken out again
    // before this test returns. The checks that follow are EXPECTs, which do not return early, so
    // the cleanup at the end is reached even when one fails.
    pf::setUbiquityProvider([&]() -> std::optional<std::string> { return ubiquity; });

    const std::string cache = layout.cacheFolder();
    EXPECT_EQ(FileService::cachePathForMetadata(deviceFile(ubiquity + "/Documents/Sub/a.jpg"), nullptr),
              cache + "/icloud_caches/Sub");
    EXPECT_EQ(FileService::cachePathForMetadata(deviceFile(ubiquity + "/Documents/a.jpg"), nullptr),
              cache + "/icloud_caches");
    // Having iCloud on does not change the rule for files outside the ubiquity folder: they still
    // map straight below the cache.
    EXPECT_EQ(FileService::cachePathForMetadata(deviceFile("/x/Documents/Sub/a.jpg"), nullptr), cache + "/Sub");

    pf::setUbiquityProvider({});
    bh::CommonUtils::resetCloudURL();
}

TEST(FileServiceTest, PreviewNamesTakeTheWholeName) {
    // The extension stays in the name and ".jpg" is added after it. Dropping it would give "a.jpg"
    // and "a.png" in one folder the same preview file.
    EXPECT_EQ(FileService::previewImageName(FileService::kScreen, "a.jpg"), std::optional<std::string>("screen_a.jpg.jpg"));
    EXPECT_EQ(FileService::previewImageName(FileService::kThumb, "a.jpg"), std::optional<std::string>("thumb_a.jpg.jpg"));
    // Names that are empty, are a dot entry, or hold a slash or a null byte give no preview name.
    // The last entry passes its length because a plain literal would end at the null byte and test
    // just "a".
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../a.jpg", "a/b.jpg", std::string("a\0", 2)})
        EXPECT_EQ(FileService::previewImageName(FileService::kThumb, name), std::nullopt) << name;
}

// The numeric order shows up in the failure labels: 0 is rename, 1 is move, 2 is copy.
enum class Op { Rename, Move, Copy };

// One starting state and its outcome for a single preview kind. The two "after" fields hold the
// expected file text, with none meaning that no file is left at that place.
struct MatrixRow {
    Op op;
    const char* kind;
    bool srcThere;
    bool destThere;
    std::optional<std::string> srcAfter;
    std::optional<std::string> destAfter;
};

TEST(FileServiceTest, RenameMoveCopyPresenceMatrix) {
    bhtest::FolderLayout layout;
    auto info = makeServerInfo(6);
    const std::string root = layout.cacheFolder() + "/srv1";
    const std::optional<std::string> none;
    // These match the texts written into the two files below, so a destination that reads "src"
    // was filled from the source, and one that reads "dest" was left as it was.
    const std::optional<std::string> src = "src";
    const std::optional<std::string> dest = "dest";
    const MatrixRow rows[] = {
        // Rename a.jpg to b.jpg in one folder: nothing already there is replaced.
        {Op::Rename, "screen", true, false, none, src},
        {Op::Rename, "screen", true, true, src, dest},
        {Op::Rename, "screen", false, true, none, dest},
        {Op::Rename, "screen", false, false, none, none},
        {Op::Rename, "thumb", true, false, none, src},
        {Op::Rename, "thumb", true, true, src, dest},
        {Op::Rename, "thumb", false, true, none, dest},
        {Op::Rename, "thumb", false, false, none, none},
        // Move a.jpg from d1 to d2: the thumbnail replaces, the screen image does not.
        {Op::Move, "screen", true, false, none, src},
        {Op::Move, "screen", true, true, src, dest},
        {Op::Move, "screen", false, true, none, dest},
        {Op::Move, "screen", false, false, none, none},
        {Op::Move, "thumb", true, false, none, src},
        {Op::Move, "thumb", true, true, none, src},
        {Op::Move, "thumb", false, true, none, dest},
        {Op::Move, "thumb", false, false, none, none},
        // Copy: as the move, and the source stays.
        {Op::Copy, "screen", true, false, src, src},
        {Op::Copy, "screen", true, true, src, dest},
        {Op::Copy, "screen", false, true, none, dest},
        {Op::Copy, "screen", false, false, none, none},
        {Op::Copy, "thumb", true, false, src, src},
        {Op::Copy, "thumb", true, true, src, src},
        {Op::Copy, "thumb", false, true, none, dest},
        {Op::Copy, "thumb", false, false, none, none},
    };
    for (const MatrixRow& row : rows) {
        std::error_code ec;
        // Each row starts without the server folder, so a file left by the row before cannot
        // satisfy or spoil this one.
        fs::remove_all(root, ec);
        const bool rename = row.op == Op::Rename;
        auto from = makeRecord("/d1/a.jpg", "a.jpg");
        auto to = rename ? makeRecord("/d1/b.jpg", "b.jpg") : makeRecord("/d2/a.jpg", "a.jpg");
        // For a thumb rename this is "d1/thumb_a.jpg.jpg" going to "d1/thumb_b.jpg.jpg"; for a
        // move or copy the name stays and the folder changes, to "d2/thumb_a.jpg.jpg".
        const std::string srcFile = root + "/d1/" + row.kind + "_a.jpg.jpg";
        const std::string destFile = root + (rename ? "/d1/" : "/d2/") + row.kind + (rename ? "_b.jpg.jpg" : "_a.jpg.jpg");
        fs::create_directories(root + "/d1");
        fs::create_directories(root + "/d2");
        if (row.srcThere) bhtest::writeFile(srcFile, "src");
        if (row.destThere) bhtest::writeFile(destFile, "dest");
        switch (row.op) {
            case Op::Rename: FileService::renameCacheFileFrom(from, to, info); break;
            case Op::Move: FileService::moveCacheFileFrom(from, to, info); break;
            case Op::Copy: FileService::copyCacheFileFrom(from, to, info); break;
        }
        // Reads as operation, kind, then source and destination presence: "1 thumb 11" is a
        // thumbnail move with both files there.
        const std::string label = std::to_string(static_cast<int>(row.op)) + " " + row.kind + " " +
                                  std::to_string(row.srcThere) + std::to_string(row.destThere);
        EXPECT_EQ(contentAt(srcFile), row.srcAfter) << label;
        EXPECT_EQ(contentAt(destFile), row.destAfter) << label;
    }
}

TEST(FileServiceTest, RenameMovesBothPreviewsToTheNewName) {
    bhtest::FolderLayout layout;
    auto info = makeServerInfo(3);
    const std::string folder = layout.cacheFolder() + "/srv1/nas/share";
    fs::create_directories(folder);
    bhtest::writeFile(folder + "/screen_a.jpg.jpg", "s");
    bhtest::writeFile(folder + "/thumb_a.jpg.jpg", "t");
    // One call has to carry both kinds, which the matrix above checks one at a time.
    FileService::renameCacheFileFrom(makeRecord("smb://nas/share/a.jpg", "a.jpg"),
                                     makeRecord("smb://nas/share/b.jpg", "b.jpg"), info);
    EXPECT_EQ(contentAt(folder + "/screen_b.jpg.jpg"), std::optional<std::string>("s"));
    EXPECT_EQ(contentAt(folder + "/thumb_b.jpg.jpg"), std::optional<std::string>("t"));
    EXPECT_FALSE(fs::exists(folder + "/screen_a.jpg.jpg"));
    EXPECT_FALSE(fs::exists(folder + "/thumb_a.jpg.jpg"));
}

TEST(FileServiceTest, MovingWithinOneFolderKeepsThePreviews) {
    bhtest::FolderLayout layout;
    auto info = makeServerInfo(6);
    const std::string folder = layout.cacheFolder() + "/srv1/d";
    fs::create_directories(folder);
    bhtest::writeFile(folder + "/thumb_a.jpg.jpg", "t");
    // Source and destination are the same file here. Because a thumbnail move or copy replaces its
    // destination, clearing the destination first would destroy the only copy.
    FileService::moveCacheFileFrom(makeRecord("/d/a.jpg", "a.jpg"), makeRecord("/d/a.jpg", "a.jpg"), info);
    FileService::copyCacheFileFrom(makeRecord("/d/a.jpg", "a.jpg"), makeRecord("/d/a.jpg", "a.jpg"), info);
    EXPECT_EQ(contentAt(folder + "/thumb_a.jpg.jpg"), std::optional<std::string>("t"));
}

TEST(FileServiceTest, RemoveDeletesBothPreviews) {
    bhtest::FolderLayout layout;
    auto info = makeServerInfo(6);
    const std::string folder = layout.cacheFolder() + "/srv1/d";
    fs::create_directories(folder);
    bhtest::writeFile(folder + "/screen_a.jpg.jpg", "s");
    bhtest::writeFile(folder + "/thumb_a.jpg.jpg", "t");
    bhtest::writeFile(folder + "/a.jpg", "the cached file itself");
    FileService::removeCacheFileMeta(makeRecord("/d/a.jpg", "a.jpg"), info);
    EXPECT_FALSE(fs::exists(folder + "/screen_a.jpg.jpg"));
    EXPECT_FALSE(fs::exists(folder + "/thumb_a.jpg.jpg"));
    // Removal covers the previews alone; the cached file beside them keeps its place.
    EXPECT_TRUE(fs::exists(folder + "/a.jpg"));
    FileService::removeCacheFileMeta(makeRecord("/d/a.jpg", "a.jpg"), info);  // nothing there: no harm
    // A name that is not one entry touches nothing.
    bhtest::writeFile(layout.cacheFolder() + "/srv1/thumb_.jpg", "x");
    FileService::removeCacheFileMeta(makeRecord("/d/x", ""), info);
    EXPECT_TRUE(fs::exists(layout.cacheFolder() + "/srv1/thumb_.jpg"));
}

TEST(FileServiceTest, FolderRenameMovesTheCacheFolder) {
    bhtest::FolderLayout layout;
    auto info = makeServerInfo(6);
    const std::string root = layout.cacheFolder() + "/srv1";
    fs::create_directories(root + "/d/old/sub");
    bhtest::writeFile(root + "/d/old/sub/thumb_x.jpg.jpg", "t");
    fs::create_directories(root + "/d/new");
    // Unlike a preview file in a rename, an existing target folder gives way: its old content must
    // be gone afterwards, not merged with what moves in.
    bhtest::writeFile(root + "/d/new/stale.jpg", "stale");
    auto from = makeRecord("/d/old", "old", true);
    auto to = makeRecord("/d/new", "new");  // the wrapper's record of the new name
    FileService::renameCacheFileFrom(from, to, info);
    // The source record decides that this is a folder rename. The target came in without the
    // folder flag, and the call sets it on the caller's record.
    EXPECT_TRUE(to->isDir);
    EXPECT_EQ(contentAt(root + "/d/new/sub/thumb_x.jpg.jpg"), std::optional<std::string>("t"));
    EXPECT_FALSE(fs::exists(root + "/d/new/stale.jpg"));
    EXPECT_FALSE(fs::exists(root + "/d/old"));

    // Renamed onto itself (or into itself): the cache stays.
    FileService::renameCacheFileFrom(makeRecord("/d/new", "new", true), makeRecord("/d/new/", "new"), info);
    // Here the target lies inside the source. Clearing it to make room would delete "sub" along
    // with the thumbnail checked next.
    FileService::renameCacheFileFrom(makeRecord("/d/new", "new", true), makeRecord("/d/new/sub", "sub"), info);
    EXPECT_EQ(contentAt(root + "/d/new/sub/thumb_x.jpg.jpg"), std::optional<std::string>("t"));
}

TEST(FileServiceTest, FileTypeTable) {
    FileService& service = FileService::sharedFileService();
    struct Row {
        const char* name;
        std::int32_t code;
    };
    // Matching ignores case, as "x.PDF" shows, and "x.pages.zip" counts as a document although its
    // last extension is "zip". An unknown extension, no extension and an empty name all give -1.
    const Row rows[] = {
        {"x.pdf", 2},  {"x.PDF", 2},     {"x.mkv", 3},     {"x.mp4", 3},       {"x.png", 4},  {"x.jpg", 4},
        {"x.mp3", 5},  {"x.txt", 6},     {"x.docx", 1},    {"x.xls", 1},       {"x.pptx", 1}, {"x.key", 1},
        {"x.numbers", 1}, {"x.pages", 1}, {"x.pages.zip", 1}, {"x.bin", -1},   {"x", -1},     {"", -1},
    };
    for (const Row& row : rows) EXPECT_EQ(service.getFileType(row.name), row.code) << row.name;
}

TEST(FileServiceTest, MetadataFromFilePath) {
    bhtest::FolderLayout layout;
    FileService& service = FileService::sharedFileService();
    bhtest::TempDir elsewhere;

    const std::string file = elsewhere.sub("song.mp3");
    bhtest::writeFile(file, "12345");
    // The first entry is the access time, the second the modification time. 1700000000 seconds
    // plus 250000000 nanoseconds is 1700000000250 in milliseconds, the unit the record is expected
    // to use; a result cut to whole seconds would fail.
    struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto m = service.getMetadataFromFilePath(file);
    EXPECT_EQ(m->path, file);
    EXPECT_EQ(m->localPath, file);
    EXPECT_EQ(m->name, "song.mp3");
    EXPECT_EQ(m->fileExtension, "mp3");
    EXPECT_EQ(m->fileType, 5);
    EXPECT_EQ(m->fileSizeInBytes, std::optional<std::int64_t>(5));
    EXPECT_EQ(m->timestamp, std::optional<std::int64_t>(1700000000250));
    EXPECT_TRUE(m->isLocalFile);
    EXPECT_FALSE(m->isDir);

    // Inside "myCache": not a device file.
    const std::string cached = bh::CommonUtils::getAppCacheFolderPath() + "/srv1/a.pdf";
    fs::create_directories(fs::path(cached).parent_path());
    bhtest::writeFile(cached, "x");
    EXPECT_FALSE(service.getMetadataFromFilePath(cached)->isLocalFile);

    // A folder path: the folder flag stays unset.
    auto folder = service.getMetadataFromFilePath(elsewhere.path());
    // The record alone cannot tell a folder from a file, so code that needs to know has to ask
    // isFolder, which looks at the disk.
    EXPECT_FALSE(folder->isDir);
    EXPECT_TRUE(folder->isLocalFile);
    EXPECT_TRUE(service.isFolder(elsewhere.path()));
    EXPECT_FALSE(service.isFolder(file));

    // Attributes that cannot be read: size 0, no time.
    auto missing = service.getMetadataFromFilePath(elsewhere.sub("gone.txt"));
    // Size and time differ on failure: the size is present and zero, the time is absent. The type
    // is still found, since it depends on the name and not on the file.
    EXPECT_EQ(missing->fileSizeInBytes, std::optional<std::int64_t>(0));
    EXPECT_EQ(missing->timestamp, std::nullopt);
    EXPECT_EQ(missing->fileType, 6);
    EXPECT_FALSE(service.isFolder(elsewhere.sub("gone.txt")));
}

TEST(FileServiceTest, SmallHelpers) {
    bhtest::TempDir dir;
    FileService& service = FileService::sharedFileService();
    EXPECT_EQ(&service, &FileService::sharedFileService());

    bh::Folder f = service.parseFolderPath("/a/b/Photos");
    EXPECT_EQ(f.folderName, "Photos");
    EXPECT_EQ(f.cloudFolderPath, "/a/b/Photos");

    bh::BHMetadata doc;
    doc.name = "Report";
    doc.fileExtension = "pdf";
    auto drive = makeServerInfo(2);
    auto smb = makeServerInfo(3);
    // The name has no extension, so the answer rests on the separate extension field. That field
    // counts for server type 2 but not for type 3.
    EXPECT_TRUE(service.isSupportedFileWithMetadata(doc, drive.get()));
    EXPECT_FALSE(service.isSupportedFileWithMetadata(doc, smb.get()));
    doc.name = "Report.pdf";
    // With the extension in the name itself, no server info is needed, and null is accepted.
    EXPECT_TRUE(service.isSupportedFileWithMetadata(doc, nullptr));

    bhtest::writeFile(dir.sub("here.txt"), "x");
    EXPECT_EQ(service.fileStatus(dir.sub("here.txt")), 1);
    EXPECT_EQ(service.fileStatus("file://" + dir.sub("here.txt")), 1);
    EXPECT_EQ(service.fileStatus(dir.sub("gone.txt")), 2);
}

}  // namespace
