// smb URLs reduced to share and server path, names, parents and kinds, without I/O.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/cls/Exceptions.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace {

using rivorido::CifsFile;

struct Row {
    const char* url;
    const char* canonical;
    std::optional<std::string> share;
    const char* unc;
    const char* name;
    const char* parent;
    const char* uncPath;
    int port;
};

TEST(CifsFileNames, UrlsCanonicaliseAsAUserExpects) {
    const Row rows[] = {
        {"smb://", "smb://", std::nullopt, "\\", "smb://", "smb://", "\\\\", 445},
        {"smb://10.0.0.5/", "smb://10.0.0.5/", std::nullopt, "\\", "10.0.0.5/", "smb://", "\\\\10.0.0.5", 445},
        {"smb://10.0.0.5/Docs/", "smb://10.0.0.5/Docs/", "Docs", "\\", "Docs/", "smb://10.0.0.5/",
         "\\\\10.0.0.5\\Docs\\", 445},
        {"smb://10.0.0.5/Docs/a b/%41.txt", "smb://10.0.0.5/Docs/a b/%41.txt", "Docs", "\\a b\\%41.txt", "%41.txt",
         "smb://10.0.0.5/Docs/a b/", "\\\\10.0.0.5\\Docs\\a b\\%41.txt", 445},
        {"smb://10.0.0.5/Docs/x#1.txt", "smb://10.0.0.5/Docs/x#1.txt", "Docs", "\\x#1.txt", "x#1.txt",
         "smb://10.0.0.5/Docs/", "\\\\10.0.0.5\\Docs\\x#1.txt", 445},
        {"smb://10.0.0.5/Docs/../x/", "smb://10.0.0.5/x/", "x", "\\", "x/", "smb://10.0.0.5/", "\\\\10.0.0.5\\x\\", 445},
        {"smb://h:139/Docs/a/./b/../c/", "smb://h:139/Docs/a/c/", "Docs", "\\a\\c", "c/", "smb://h:139/Docs/a/",
         "\\\\h\\Docs\\a\\c\\", 139},
        {"smb://h//x//", "smb://h/x/", "x", "\\", "x/", "smb://h/", "\\\\h\\x\\", 445},
        {"smb://h/a/..", "smb://h/", std::nullopt, "\\", "h/", "smb://", "\\\\h", 445},
        {"smb://h/s/dir/file", "smb://h/s/dir/file", "s", "\\dir\\file", "file", "smb://h/s/dir/",
         "\\\\h\\s\\dir\\file", 445},
    };
    for (const Row& r : rows) {
        CifsFile f(r.url);
        EXPECT_EQ(f.getCanonicalPath(), r.canonical) << r.url;
        EXPECT_EQ(f.getShare(), r.share) << r.url;
        EXPECT_EQ(f.getUncPath0(), r.unc) << r.url;
        EXPECT_EQ(f.getName(), r.name) << r.url;
        EXPECT_EQ(f.getParent(), r.parent) << r.url;
        EXPECT_EQ(f.getUncPath(), r.uncPath) << r.url;
        EXPECT_EQ(f.getURL().getPort(), r.port) << r.url;
    }
}

TEST(CifsFileNames, KindsWithoutTraffic) {
    EXPECT_EQ(CifsFile("smb://").getType(), CifsFile::TYPE_WORKGROUP);
    EXPECT_EQ(CifsFile("smb://10.0.0.5/").getType(), CifsFile::TYPE_SERVER);
    EXPECT_EQ(CifsFile("smb://10.0.0.5/Docs/f").getType(), CifsFile::TYPE_FILESYSTEM);
    CifsFile server("smb://10.0.0.5/");
    EXPECT_TRUE(server.exists());  // an IP server exists without a request
    EXPECT_TRUE(server.isDirectory());
    EXPECT_FALSE(server.isHidden());
    CifsFile dir("smb://h/s/dir/");
    EXPECT_FALSE(dir.isDirectory());  // nothing filled the attributes yet
    EXPECT_TRUE(dir.isFile());
    EXPECT_TRUE(CifsFile("smb://h/s/").isDirectory());
    EXPECT_TRUE(CifsFile("smb://h/admin$/").isHidden());
}

TEST(CifsFileNames, ConstructorsResolveNamesAndCheckShareAccess) {
    CifsFile parent("smb://10.0.0.5/Docs/");
    CifsFile child(parent, "sub/file.txt");
    EXPECT_EQ(child.getCanonicalPath(), "smb://10.0.0.5/Docs/sub/file.txt");
    EXPECT_EQ(child.getPrincipal(), parent.getPrincipal());
    CifsFile network("smb://");
    CifsFile server(network, "10.0.0.5");  // a name below the network is a host
    EXPECT_EQ(server.getServer().value(), "10.0.0.5");
    EXPECT_EQ(CifsFile("smb://10.0.0.5/a/", "b/").getCanonicalPath(), "smb://10.0.0.5/a/b/");

    auto auth = std::make_shared<rivorido::NtlmPasswordAuthentication>("D", "u", "p");
    for (int ok : {0, 7}) EXPECT_NO_THROW(CifsFile("smb://h/s/", auth, ok, 0, false)) << ok;
    for (int bad : {8, -1}) {
        try {
            CifsFile("smb://h/s/", auth, bad, 0, false);
            FAIL() << bad;
        } catch (const cls::RuntimeException& e) {
            EXPECT_EQ(e.getMessage().value(), "Illegal shareAccess parameter");
        }
    }
    CifsFile dfsOn("smb://h:1445/s/", auth, 7, 0, true);
    EXPECT_TRUE(dfsOn.enableDFS);
    EXPECT_EQ(dfsOn.getPrincipal(), auth);
}

TEST(CifsFileNames, EqualityAndQueryKeys) {
    CifsFile a("smb://10.0.0.5/Docs/File.txt");
    CifsFile b("smb://10.0.0.5/docs/./file.TXT");
    CifsFile c("smb://10.0.0.5/Docs/other.txt");
    EXPECT_TRUE(a.equals(b));
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_FALSE(a.equals(c));
    EXPECT_TRUE(CifsFile::pathNamesPossiblyEqual("/a/.x", "/b/y"));
    EXPECT_EQ(CifsFile::queryLookup("a=1&Server=x=y&server=z", "SERVER").value(), "z");  // "Server=x" is the first key
    EXPECT_EQ(CifsFile::queryLookup("noeq&b=2", "noeq"), std::nullopt);
    EXPECT_EQ(CifsFile::queryLookup("b=", "b").value(), "");
}

}  // namespace
