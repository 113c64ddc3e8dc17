/*
 * Exercises the file metadata record and the small types next to it: building one from a path, its
 * starting values, what a copy carries, the description texts and the test for iWork folders. The
 * tests share no state; they build their own records and compare plain public fields. The copy
 * test is the largest: it fills a record, copies it, and runs one table of predicates against the
 * filled record, a fresh one and the copy. A change to the record's fields or to copy() has to be
 * mirrored in that table and in its two totals.
 */
#include "core/BHMetadata.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using bh::BHMetadata;

namespace {

// A trailing slash does not give an empty name: "/docs/dir/" yields "dir", while the path keeps
// its slash as given. The root has no component to take, so "/" is its own name. Nothing is looked
// up to decide isDir, which stays false even for a path ending in a slash; callers set it
// themselves.
TEST(BHMetadataTest, InitWithPathTakesTheLastComponentAsName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"smb://host/share/a.txt", "a.txt"},
        {"/docs/dir/", "dir"},
        {"ftp://h/dir/f.txt", "f.txt"},
        {"/", "/"},
        {"plain", "plain"},
    };
    for (const auto& [path, name] : cases) {
        const auto m = BHMetadata::initWithPath(path);
        EXPECT_EQ(m->path, path);
        EXPECT_EQ(m->name, name) << path;
        EXPECT_FALSE(m->isDir);
    }
}

// The three optionals start without a value, so an unknown size or time can be told apart from a
// real zero. The copy test leans on these starting values when it compares against a fresh record.
TEST(BHMetadataTest, NewRecordStartsAtInitialValues) {
    const BHMetadata m;
    EXPECT_FALSE(m.timestamp.has_value());
    EXPECT_FALSE(m.fileSizeInBytes.has_value());
    EXPECT_FALSE(m.audioDuration.has_value());
    EXPECT_FALSE(m.isDir);
    EXPECT_EQ(m.fileType, 0);
    EXPECT_EQ(m.protocolType, 0);
    EXPECT_TRUE(m.path.empty());
    EXPECT_TRUE(m.identifier.empty());
    EXPECT_EQ(m.phasset, nullptr);
}

// Every field, whether a copy carries it, and a test that it holds the value given below.
struct Field {
    const char* name;
    bool copied;
    // A predicate rather than a stored value, because the fields differ in type and one table has
    // to cover them.
    std::function<bool(const BHMetadata&)> isSet;
};

// The values below must differ from the initial ones, or a field that was dropped would look the
// same as one that was carried.
TEST(BHMetadataTest, CopyCarriesExactlyTheSeventeenFields) {
    auto asset = std::make_shared<int>(7);
    BHMetadata m;
    m.timestamp = 1700000000123;
    m.createTimestamp = 1600000000000;
    m.isDir = true;
    m.path = "smb://nas/share/a.txt";
    m.localPath = "/cache/nas/share/a.txt";
    m.name = "a.txt";
    m.fileSizeInBytes = 4096;
    m.isLocalFile = true;
    m.fileType = 5;
    m.audioDuration = 12.5;
    m.audioInitialPlaybackTime = 1.5;
    m.audioEndPlaybackTime = 9.5;
    m.audioForceFFPlayer = true;
    m.etag = "\"e1\"";
    m.fileExtension = "txt";
    m.identifier = "id-1";
    m.parentFolderId = "parent-1";
    m.gdocs_editlink = "https://docs.example/edit";
    m.gdriveThumbnailLink = "https://docs.example/thumb";
    m.file_update = true;
    m.file_update_fileid = "old-1";
    m.isSyncDownload = true;
    m.phasset = asset;
    m.protocolType = 3;
    m.serverID = "server-1";
    m.openInTextEditor = true;
    m.unixModeString = "rwxr-x---";
    m.timestampString = "Jan 1 2024";
    m.symbolLinkTarget = "/target";
    m.readonlyTextFile = true;

    // The rows repeat the literals assigned above, so a value changed in one place must be changed
    // in the other. The phasset row compares pointers: the copy has to share the same object, not
    // hold an equal one.
    const std::vector<Field> fields = {
        {"timestamp", true, [](const BHMetadata& r) { return r.timestamp == 1700000000123; }},
        {"createTimestamp", false, [](const BHMetadata& r) { return r.createTimestamp == 1600000000000; }},
        {"isDir", true, [](const BHMetadata& r) { return r.isDir; }},
        {"path", true, [](const BHMetadata& r) { return r.path == "smb://nas/share/a.txt"; }},
        {"localPath", true, [](const BHMetadata& r) { return r.localPath == "/cache/nas/share/a.txt"; }},
        {"name", true, [](const BHMetadata& r) { return r.name == "a.txt"; }},
        {"fileSizeInBytes", true, [](const BHMetadata& r) { return r.fileSizeInBytes == 4096; }},
        {"isLocalFile", true, [](const BHMetadata& r) { return r.isLocalFile; }},
        {"fileType", true, [](const BHMetadata& r) { return r.fileType == 5; }},
        {"audioDuration", true, [](const BHMetadata& r) { return r.audioDuration == 12.5; }},
        {"audioInitialPlaybackTime", false, [](const BHMetadata& r) { return r.audioInitialPlaybackTime == 1.5; }},
        {"audioEndPlaybackTime", false, [](const BHMetadata& r) { return r.audioEndPlaybackTime == 9.5; }},
        {"audioForceFFPlayer", false, [](const BHMetadata& r) { return r.audioForceFFPlayer; }},
        {"etag", false, [](const BHMetadata& r) { return r.etag == "\"e1\""; }},
        {"fileExtension", true, [](const BHMetadata& r) { return r.fileExtension == "txt"; }},
        {"identifier", true, [](const BHMetadata& r) { return r.identifier == "id-1"; }},
        {"parentFolderId", false, [](const BHMetadata& r) { return r.parentFolderId == "parent-1"; }},
        {"gdocs_editlink", true, [](const BHMetadata& r) { return r.gdocs_editlink == "https://docs.example/edit"; }},
        {"gdriveThumbnailLink", false,
         [](const BHMetadata& r) { return r.gdriveThumbnailLink == "https://docs.example/thumb"; }},
        {"file_update", false, [](const BHMetadata& r) { return r.file_update; }},
        {"file_update_fileid", false, [](const BHMetadata& r) { return r.file_update_fileid == "old-1"; }},
        {"isSyncDownload", true, [](const BHMetadata& r) { return r.isSyncDownload; }},
        {"phasset", true, [asset](const BHMetadata& r) { return r.phasset == asset; }},
        {"protocolType", true, [](const BHMetadata& r) { return r.protocolType == 3; }},
        {"serverID", true, [](const BHMetadata& r) { return r.serverID == "server-1"; }},
        {"openInTextEditor", true, [](const BHMetadata& r) { return r.openInTextEditor; }},
        {"unixModeString", false, [](const BHMetadata& r) { return r.unixModeString == "rwxr-x---"; }},
        {"timestampString", false, [](const BHMetadata& r) { return r.timestampString == "Jan 1 2024"; }},
        {"symbolLinkTarget", false, [](const BHMetadata& r) { return r.symbolLinkTarget == "/target"; }},
        {"readonlyTextFile", false, [](const BHMetadata& r) { return r.readonlyTextFile; }},
    };
    // Catches a row lost from the table. A new field needs an assignment, a row and a higher
    // number here, and if it is copied, a higher total below as well.
    ASSERT_EQ(fields.size(), 30u);

    const auto c = m.copy();
    ASSERT_NE(c.get(), &m);
    const BHMetadata fresh;
    int copiedCount = 0;
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        // These two checks give the third its meaning: the source must hold the value and a fresh
        // record must not. Otherwise a field marked as not copied, such as etag, could pass or
        // fail for the wrong reason. They are ASSERTs, so the test stops at the first field with a
        // bad row.
        ASSERT_TRUE(f.isSet(m));
        ASSERT_FALSE(f.isSet(fresh));
        EXPECT_EQ(f.isSet(*c), f.copied);
        copiedCount += f.copied ? 1 : 0;
    }
    // Of the 30 rows, 17 are marked as copied and 13 are not, among them createTimestamp, etag and
    // parentFolderId. Code that needs one of those on a copy has to set it again.
    EXPECT_EQ(copiedCount, 17);

    // The copy is a record of its own.
    c->path = "smb://nas/share/b.txt";
    EXPECT_EQ(m.path, "smb://nas/share/a.txt");
}

// The texts are compared to the last character, including the space that ends the CopyInfo text.
TEST(BHMetadataTest, DescriptionTexts) {
    const auto m = BHMetadata::initWithPath("smb://nas/share/a.txt");
    EXPECT_EQ(m->description(), "Name=a.txt; PATH=smb://nas/share/a.txt");

    const bh::CopyInfo info(BHMetadata::initWithPath("smb://nas/share/a.txt"),
                            BHMetadata::initWithPath("smb://nas/backup/a.txt"));
    EXPECT_EQ(info.description(), "src=smb://nas/share/a.txt ~~~~~ dest=smb://nas/backup/a.txt ");

    // A missing side is allowed and is printed as "(null)".
    const bh::CopyInfo half(BHMetadata::initWithPath("/a"), nullptr);
    EXPECT_EQ(half.description(), "src=/a ~~~~~ dest=(null) ");

    const bh::Folder folder{"Photos", "/Photos"};
    EXPECT_EQ(folder.folderName, "Photos");
    EXPECT_EQ(folder.cloudFolderPath, "/Photos");
}

// Both conditions must hold. The extension is matched ignoring case and may have ".zip" after it,
// so "Talk.key.zip" counts. The bare name "pages" has no extension and does not, and
// "Report.pages" fails when it is not a folder.
TEST(BHMetadataTest, IWorkDocFolderNeedsAFolderWithAnIWorkName) {
    const std::vector<std::tuple<std::string, bool, bool>> cases = {
        {"Report.pages", true, true},
        {"Report.PAGES", true, true},
        {"Talk.key.zip", true, true},
        {"Sheet.numbers", true, true},
        {"Old.keynote", true, true},
        {"Report.pages", false, false},
        {"Photos", true, false},
        {"pages", true, false},
    };
    for (const auto& [name, isDir, expected] : cases) {
        BHMetadata m;
        m.name = name;
        m.isDir = isDir;
        EXPECT_EQ(m.iWorkDocFolder(), expected) << name << " dir=" << isDir;
    }
}

}  // namespace
