// The rename of an open file at the pass-through level (FileRenameInformation) against Samba:
// offered, replacing in one step, refusing to replace without the flag, without DELETE access
// or for a hidden source, and never leaving the folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/status/CifsException.hpp"
#include "tests/smb_file/FilePeer.hpp"

namespace {

using rivorido::CifsException;
using rivorido::CifsFile;
using smbpeer::Bytes;
using smbpeer::FilePeer;

constexpr int kCreateNew = CifsFile::O_CREAT | CifsFile::O_EXCL | CifsFile::O_WRONLY;

std::int32_t statusOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CifsException& e) {
        return e.getNtStatus();
    }
    return 0;
}

TEST(SambaFile, AnOpenFileReplacesItsTargetInOneStep) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "rename-open");
    std::filesystem::remove_all(peer.onDisk("ro"));
    peer.putDir("ro");
    const Bytes oldBytes = smbpeer::pattern(100000, 1);
    const Bytes newBytes = smbpeer::pattern(300000, 2);
    peer.put("ro/target.bin", oldBytes);

    auto temp = peer.file("ro/target.bin.new");
    ASSERT_TRUE(temp->canRenameOpen()) << "Samba offers the pass-through levels";
    temp->open(kCreateNew, CifsFile::DELETE | CifsFile::FILE_WRITE_DATA, CifsFile::ATTR_NORMAL, 0);
    rivorido::CifsFileOutputStream out(temp);
    out.write(newBytes);

    // Without the replace flag the target stays and so does the open file.
    EXPECT_EQ(statusOf([&] { temp->renameOpen("target.bin", false); }), CifsException::NT_STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(smbpeer::readDisk(peer.onDisk("ro/target.bin")), oldBytes);
    // A separator would leave the folder: refused before anything is sent.
    for (const char* bad : {"sub/x.bin", "..\\x.bin", ""})
        EXPECT_EQ(statusOf([&] { temp->renameOpen(bad, true); }), CifsException::NT_STATUS_UNSUCCESSFUL) << bad;

    temp->renameOpen("target.bin", true);
    out.write(Bytes{1, 2, 3});  // the open follows the file to its new name
    out.close();
    Bytes want = newBytes;
    want.insert(want.end(), {1, 2, 3});
    EXPECT_EQ(smbpeer::readDisk(peer.onDisk("ro/target.bin")), want);
    EXPECT_FALSE(std::filesystem::exists(peer.onDisk("ro/target.bin.new")));
}

// Refused, the target stays: an open without DELETE access, a closed file, and a hidden source
// (Samba checks the source's attributes against none at this level, and a leading dot hides a
// file under its default "hide dot files").
TEST(SambaFile, RefusedRenamesOfAnOpenFileLeaveTheTarget) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "rename-open-refused");
    struct Case {
        const char* source;
        int access;  // -1: not opened
        std::int32_t status;
    } cases[] = {
        {"new.bin", CifsFile::FILE_WRITE_DATA, CifsException::NT_STATUS_ACCESS_DENIED},
        {".keep.bin.01234567.part", CifsFile::DELETE | CifsFile::FILE_WRITE_DATA, CifsException::NT_STATUS_NO_SUCH_FILE},
        {"closed.bin", -1, CifsException::NT_STATUS_UNSUCCESSFUL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        std::filesystem::remove_all(peer.onDisk("rf"));
        peer.putDir("rf");
        peer.put("rf/keep.bin", Bytes{9});
        auto f = peer.file(std::string("rf/") + c.source);
        if (c.access >= 0) f->open(kCreateNew, c.access, CifsFile::ATTR_NORMAL, 0);
        EXPECT_EQ(statusOf([&] { f->renameOpen("keep.bin", true); }), c.status);
        f->close();
        EXPECT_EQ(smbpeer::readDisk(peer.onDisk("rf/keep.bin")), Bytes{9});
    }
}

// Without the pass-through levels: the old target aside and the new file in, both renames in
// flight together; a failure of the second puts the old file back.
TEST(SambaFile, RenameReplacingKeepsTheOldFileAsideOrPutsItBack) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "rename-replacing");
    struct Case {
        const char* what;
        bool target;
        bool source;
        bool dfs;
    } cases[] = {
        {"over a target", true, true, false},
        {"no target yet", false, true, false},
        {"source gone", true, false, false},
        {"over a target, DFS on", true, true, true},
        {"source gone, DFS on", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(peer.onDisk("rr"));
        peer.putDir("rr");
        const Bytes oldBytes = smbpeer::pattern(2000, 3), newBytes = smbpeer::pattern(3000, 4);
        if (c.target) peer.put("rr/t.bin", oldBytes);
        if (c.source) peer.put("rr/.t.bin.00000001.part", newBytes);
        auto source = peer.file("rr/.t.bin.00000001.part", 0, c.dfs);
        auto target = peer.file("rr/t.bin", 0, c.dfs);
        auto aside = peer.file("rr/.t.bin.00000002.part", 0, c.dfs);
        if (c.source) {
            EXPECT_EQ(source->renameReplacing(*target, *aside), c.target);
            EXPECT_EQ(smbpeer::readDisk(peer.onDisk("rr/t.bin")), newBytes);
            EXPECT_EQ(std::filesystem::exists(peer.onDisk("rr/.t.bin.00000002.part")), c.target);
            if (c.target) {
                EXPECT_EQ(smbpeer::readDisk(peer.onDisk("rr/.t.bin.00000002.part")), oldBytes);
            }
        } else {
            EXPECT_EQ(statusOf([&] { source->renameReplacing(*target, *aside); }), CifsException::NT_STATUS_OBJECT_NAME_NOT_FOUND);
            EXPECT_EQ(smbpeer::readDisk(peer.onDisk("rr/t.bin")), oldBytes);
            EXPECT_FALSE(std::filesystem::exists(peer.onDisk("rr/.t.bin.00000002.part")));
        }
        EXPECT_FALSE(std::filesystem::exists(peer.onDisk("rr/.t.bin.00000001.part")));
    }
}

}  // namespace
