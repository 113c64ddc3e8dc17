// The listed child (URL, path, cached values) made from folder, server and network parents,
// the DOS filter, and what is refused before anything is sent: the guard of the changes at
// share level and above, and a bad random-access mode.
#include <gtest/gtest.h>

#include "platform/cls/Exceptions.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsFileFilter.hpp"
#include "smb/file/CifsRandomAccessFile.hpp"
#include "smb/status/CifsException.hpp"

namespace {

using rivorido::CifsException;
using rivorido::CifsFile;

struct ChildCase {
    const char* parent;
    const char* name;
    int type;
    int attrs;
    const char* url;
    const char* unc;
};

class ListedChild : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ListedChild, UrlPathAndCache) {
    const ChildCase& c = GetParam();
    CifsFile parent(c.parent);
    CifsFile child(parent, c.name, c.type, c.attrs, 1000, 2000, 3000);
    EXPECT_EQ(child.getPath(), c.url);
    EXPECT_EQ(child.unc.value_or("?"), c.unc);
    EXPECT_EQ(child.getType(), c.type);
    // All from the listing: no request (nothing listens at these addresses).
    EXPECT_TRUE(child.exists());
    EXPECT_EQ(child.length(), 3000);
    if (child.getUncPath0().size() > 1) {
        EXPECT_EQ(child.getAttributes(), c.attrs);
        EXPECT_EQ(child.createTime(), 1000);
        EXPECT_EQ(child.lastModified(), 2000);
        EXPECT_EQ(child.isDirectory(), (c.attrs & 0x10) != 0);
    } else {
        EXPECT_TRUE(child.isDirectory());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parents, ListedChild,
    ::testing::Values(ChildCase{"smb://127.0.0.1:1/s/dir/", "a.txt", 1, 0x20, "smb://127.0.0.1:1/s/dir/a.txt", "\\dir\\a.txt"},
                      ChildCase{"smb://127.0.0.1:1/s/dir/", "sub", 1, 0x10, "smb://127.0.0.1:1/s/dir/sub/", "\\dir\\sub"},
                      ChildCase{"smb://127.0.0.1:1/s/", "top", 1, 0x12, "smb://127.0.0.1:1/s/top/", "\\top"},
                      ChildCase{"smb://127.0.0.1:1/", "share", 8, 0x11, "smb://127.0.0.1:1/share/", "\\"},
                      ChildCase{"smb://", "GROUP", 2, 0x11, "smb://GROUP/", "\\"}));

TEST(ListedChildName, NameWithUrlCharactersKeepsItsPathAndName) {
    CifsFile parent("smb://127.0.0.1:1/s/dir/");
    for (const char* n : {"a?b.txt", "x#y", "100%.txt", "sp ace"}) {
        CifsFile c(parent, n, 1, 0x20, 0, 0, 0);
        EXPECT_EQ(c.getName(), n);
        EXPECT_EQ(c.unc.value_or(""), std::string("\\dir\\") + n);
    }
    CifsFile d(parent, "q?d", 1, 0x10, 0, 0, 0);
    EXPECT_EQ(d.getName(), "q?d/");
}

TEST(DosFileFilter, AcceptsByAnySharedAttributeBit) {
    CifsFile parent("smb://127.0.0.1:1/s/");
    CifsFile dir(parent, "d", 1, 0x10, 0, 0, 0);
    CifsFile hidden(parent, "h", 1, 0x22, 0, 0, 0);
    rivorido::DosFileFilter folders(std::nullopt, 0x10);
    rivorido::DosFileFilter hiddenOrSystem(std::string("*.x"), 0x06);
    EXPECT_TRUE(folders.accept(dir));
    EXPECT_FALSE(folders.accept(hidden));
    EXPECT_TRUE(hiddenOrSystem.accept(hidden));
    EXPECT_FALSE(hiddenOrSystem.accept(dir));
}

TEST(CifsFileChanges, RefusedAtShareLevelAndAboveBeforeSending) {
    const std::string guard = "Invalid operation for workgroups, servers, or shares";
    for (const char* url : {"smb://127.0.0.1:1/s/", "smb://127.0.0.1:1/", "smb://"}) {
        CifsFile f(url);
        CifsFile below("smb://127.0.0.1:1/s/x");
        const auto expectGuard = [&](const std::function<void()>& op) {
            try {
                op();
                ADD_FAILURE() << url;
            } catch (const CifsException& e) {
                EXPECT_EQ(e.getMessage().value_or(""), guard) << url;
            }
        };
        expectGuard([&] { f.mkdir(); });
        expectGuard([&] { f.createNewFile(); });
        expectGuard([&] { f.setCreateTime(1); });
        expectGuard([&] { f.setLastModified(1); });
        expectGuard([&] { f.setAttributes(1); });
        expectGuard([&] { f.renameTo(below); });
        expectGuard([&] { below.renameTo(f); });
    }
}

TEST(CifsRandomAccessFile, BadModeRefusedBeforeSending) {
    for (const char* mode : {"R", "w", "", "rws", "rw "}) {
        try {
            rivorido::CifsRandomAccessFile raf(std::make_shared<CifsFile>("smb://127.0.0.1:1/s/f"), mode);
            ADD_FAILURE() << mode;
        } catch (const cls::IllegalArgumentException& e) {
            EXPECT_EQ(e.getMessage().value_or(""), "Invalid mode") << mode;
        }
    }
}

}  // namespace
