/*
 * Checks WrapperRules against tables of literal inputs and expected strings. The SMB and FTP tests
 * turn a map of saved settings into a ServerInfo, ask for a root folder record and compare its
 * name and path. The other tests cover root folders with fixed values, the joining and splitting
 * of remote paths, and the building of a file name from metadata. Expected values are written out
 * in full, so a change of a single slash in the rules shows up as a failed row.
 */
#include "core/WrapperRules.hpp"

#include "core/ServerInfo.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using bh::WrapperRules;

namespace {

// Builds a fresh ServerInfo for one row, so settings from one case can't reach the next. A key
// left out of props and a key with an empty value are different inputs, and the tables use both.
std::shared_ptr<bh::ServerInfo> connection(int protocolType, const std::map<std::string, std::string>& props) {
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID("conn-1");
    info->setProtocolType(protocolType);
    info->setProps(props);
    return info;
}

// Rows fill this by position: props, name, path. The last two are both strings, so swapping them
// still compiles and only shows as failing checks.
struct RootCase {
    std::map<std::string, std::string> props;
    std::string name;
    std::string path;
};

TEST(WrapperRulesTest, SmbRootFolderTable) {
    const std::string addr = "SMB_SERVER_ADDR_KEY";
    const std::string cache = "SMB_SERVER_IP_CACHE_ADDR_KEY";
    const std::string extra = "SMB_SERVER_ADDITIONAL_PATH_KEY";
    const std::string suffix = "SMB_DOMAIN_SUFFIX_KEY";
    const std::vector<RootCase> cases = {
        // IPv4 address: named "/", the address kept as it is without its scheme.
        {{{addr, "192.168.1.5"}}, "/", "smb://192.168.1.5"},
        {{{addr, "192.168.1.5/share"}}, "/", "smb://192.168.1.5/share"},
        {{{addr, "smb://192.168.1.5/share"}, {suffix, "lan"}}, "/", "smb://192.168.1.5/share"},
        // Host name: the suffix follows the host, the name is the last component of the path.
        {{{addr, "nas"}}, "/", "smb://nas/"},
        {{{addr, "nas"}, {suffix, "lan"}}, "/", "smb://nas.lan/"},
        {{{addr, "smb://nas/share"}}, "share", "smb://nas/share"},
        {{{addr, "nas/share/sub"}, {suffix, "corp.example"}}, "sub", "smb://nas.corp.example/share/sub"},
        {{{addr, "nas\\share"}}, "share", "smb://nas/share"},
        // An address with a port counts as a host name.
        {{{addr, "192.168.1.5:445"}, {suffix, "lan"}}, "/", "smb://192.168.1.5:445.lan/"},
        {{{addr, "192.168.1.5:445/share"}}, "share", "smb://192.168.1.5:445/share"},
        // The cached IP address wins over the saved address; an empty one does not.
        {{{addr, "nas/share"}, {cache, "10.0.0.7"}}, "/", "smb://10.0.0.7"},
        {{{addr, "nas"}, {cache, ""}}, "/", "smb://nas/"},
        // The additional path joins with exactly one "/".
        {{{addr, "nas/share"}, {extra, "/music"}}, "music", "smb://nas/share/music"},
        {{{addr, "192.168.1.5"}, {extra, "//music"}}, "/", "smb://192.168.1.5/music"},
        {{{addr, "nas/"}, {extra, "docs"}, {suffix, "lan"}}, "docs", "smb://nas.lan/docs"},
        {{{addr, "nas"}, {extra, ""}}, "/", "smb://nas/"},
    };
    for (const auto& c : cases) {
        const auto info = connection(3, c.props);
        const auto root = WrapperRules::smbRootFolderWithServerInfo(*info);
        // The checks below are the same lines for every row, so the expected path is added to
        // failure messages to tell which row broke.
        SCOPED_TRACE(c.path);
        // ASSERT rather than EXPECT, because the next lines dereference root; a null ends the
        // whole test here and later rows don't run.
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->isDir);
        EXPECT_EQ(root->name, c.name);
        EXPECT_EQ(root->path, c.path);
    }
}

TEST(WrapperRulesTest, FtpRootFolderTable) {
    const std::string addr = "SMB_SERVER_ADDR_KEY";
    const std::string proto = "SETTING_FTP_PROTOCOL_KEY";
    const std::string suffix = "SMB_DOMAIN_SUFFIX_KEY";
    const std::vector<RootCase> cases = {
        {{{addr, "ftp.example.com"}}, "/", "ftp://ftp.example.com/"},
        {{{addr, "  host/ \n"}}, "/", "ftp://host/"},
        {{{addr, "host//"}}, "/", "ftp://host//"},  // one trailing "/" only
        {{{addr, "host:2121/pub"}}, "/", "ftp://host:2121/pub/"},
        // A scheme prefix (any case) decides the variant...
        {{{addr, "SFTP://host"}}, "/", "sftp://host/"},
        {{{addr, "ftps://host/"}}, "/", "ftps://host/"},
        {{{addr, "Ftp://host"}, {proto, "SETTING_PROTOCOL_SFTP"}}, "/", "ftp://host/"},
        // ...otherwise the saved protocol does.
        {{{addr, "host"}, {proto, "SETTING_PROTOCOL_SFTP"}}, "/", "sftp://host/"},
        {{{addr, "host"}, {proto, "SETTING_PROTOCOL_FTPS"}}, "/", "ftps://host/"},
        {{{addr, "host"}, {proto, "SETTING_PROTOCOL_FTPES"}}, "/", "ftp://host/"},
        {{{addr, "host"}, {proto, "SETTING_PROTOCOL_FTPES_IF_AVAILABLE"}}, "/", "ftp://host/"},
        {{{addr, "host"}, {suffix, "lan"}}, "/", "ftp://host.lan/"},
        {{{addr, "sftp://host/"}, {suffix, "lan"}}, "/", "sftp://host.lan/"},
        {{{addr, "host"}, {suffix, ""}}, "/", "ftp://host/"},
    };
    for (const auto& c : cases) {
        const auto info = connection(7, c.props);
        const auto root = WrapperRules::ftpRootFolderWithServerInfo(*info);
        SCOPED_TRACE(c.path);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->isDir);
        // The record carries the protocol type of the connection it was made from.
        EXPECT_EQ(root->protocolType, 7);
        EXPECT_EQ(root->name, c.name);
        EXPECT_EQ(root->path, c.path);
    }
}

TEST(WrapperRulesTest, FixedRootFolders) {
    // The host and "/dav" of this address must not appear in the WebDAV record, whose path is
    // plain "/".
    const auto dav = connection(6, {{"SMB_SERVER_ADDR_KEY", "https://host/dav"}});
    // The root records are created while the table is being built, so all five calls have run
    // before the first check.
    struct Fixed {
        const char* what;
        bh::BHMetadataPtr root;
        std::string name, path, identifier;
    };
    const std::vector<Fixed> cases = {
        {"webdav", WrapperRules::webDavRootFolderWithServerInfo(*dav), "/", "/", ""},
        {"dropbox", WrapperRules::dropboxRootFolder(), "/", "/", ""},
        {"google", WrapperRules::googleDocsRootFolder(), "My Drive", "root", "root"},
        {"onedrive", WrapperRules::skydriveRootFolder(), "OneDrive", "root", "root"},
        {"box", WrapperRules::boxRootFolder(), "Box", "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.root, nullptr);
        EXPECT_TRUE(c.root->isDir);
        EXPECT_EQ(c.root->name, c.name);
        EXPECT_EQ(c.root->path, c.path);
        EXPECT_EQ(c.root->identifier, c.identifier);
    }
    // Each call gives a record of its own.
    EXPECT_NE(WrapperRules::boxRootFolder(), WrapperRules::boxRootFolder());
}

TEST(WrapperRulesTest, AppendPathComponentForSmbTable) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        // Scheme of the base kept, joined by the platform rules.
        {"smb://nas/share", "a.txt", "smb://nas/share/a.txt"},
        {"smb://nas/share/", "dir/", "smb://nas/share/dir"},
        {"smb://nas//share", "a", "smb://nas/share/a"},
        {"smb://", "host", "smb://host"},
        {"sftp://h/x", "y", "sftp://h/x/y"},
        {"ftps://h/x/", "/y", "ftps://h/x/y"},
        {"smb://nas/share", "smb://other/x", "smb://nas/share/other/x"},
        // Any other base: the component without its scheme, appended as path components.
        {"/cache/root", "smb://nas/share/a/b.txt", "/cache/root/nas/share/a/b.txt"},
        {"/cache/root", "sftp://h/a", "/cache/root/h/a"},
        {"/cache/root", "ftp://h/a", "/cache/root/h/a"},
        {"/cache/root/", "plain/name/", "/cache/root/plain/name"},
        {"/cache/root", "x//", "/cache/root/x"},  // nothing after "//": nothing dropped
        {"ftp://h/a", "b", "ftp:/h/a/b"},
    };
    for (const auto& [base, comp, out] : cases) {
        EXPECT_EQ(WrapperRules::stringByAppendingPathComponentForSMB(base, comp), out) << base << " + " << comp;
    }
}

TEST(WrapperRulesTest, AddressAndPathParts) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"smb://nas/share/dir", "nas", "/share/dir"},
        {"nas", "nas", "/"},
        {"nas:445\\share\\dir", "nas:445", "/share/dir"},
        {"a://b://c/d", "b:", "//c/d"},
    };
    for (const auto& [path, address, pure] : cases) {
        EXPECT_EQ(WrapperRules::pureAddressFromFullPath(path), address) << path;
        EXPECT_EQ(WrapperRules::purePathFromFullPath(path), pure) << path;
    }
    // Schemes other than SMB are removed too, and text without one comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> schemes = {
        {"smb://nas/a", "nas/a"}, {"sftp://h/a", "h/a"}, {"ftps://h/a", "h/a"},
        {"https://h/a", "h/a"},   {"x//", "x//"},        {"plain", "plain"},
    };
    for (const auto& [in, out] : schemes) {
        EXPECT_EQ(WrapperRules::stringByDeletingSMBProtocol(in), out) << in;
    }
}

TEST(WrapperRulesTest, GenFileNameWithMetadataTable) {
    struct Case {
        std::string name;
        bool isDir;
        std::string extensionBefore;
        std::string fileName;
        std::string extensionAfter;
    };
    // A folder without a dot in its name gets the folder extension, which also overwrites a stored
    // one such as "zip"; "backup.2019" has a dot and is left alone. For files, "a/b\c.txt" already
    // ends in its extension, so only the separators turn into spaces. An empty extension still
    // adds the dot, giving "notes.".
    const std::vector<Case> cases = {
        {"Photos", true, "", "Photos.TRANSMISSION_FILE_FORMAT_FOLDER", "TRANSMISSION_FILE_FORMAT_FOLDER"},
        {"backup.2019", true, "", "backup.2019", ""},
        {"a/b\\c.txt", false, "txt", "a b c.txt", "txt"},
        {"notes", false, "", "notes.", ""},
        {"notes", false, "pdf", "notes.pdf", "pdf"},
        {"report. ", false, "doc", "report. .doc", "doc"},
        {"x/y", true, "zip", "x y.TRANSMISSION_FILE_FORMAT_FOLDER", "TRANSMISSION_FILE_FORMAT_FOLDER"},
    };
    for (const auto& c : cases) {
        // The call below can write to the metadata, so each row needs its own object.
        bh::BHMetadata m;
        m.name = c.name;
        m.isDir = c.isDir;
        m.fileExtension = c.extensionBefore;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapperRules::genFileNameWithMetadata(m), c.fileName);
        // Must follow the call above, since the extension is updated as a side effect of
        // generating the name.
        EXPECT_EQ(m.fileExtension, c.extensionAfter);
        // Separators are replaced in the returned string only; the stored name keeps its slashes.
        EXPECT_EQ(m.name, c.name);
    }
}

}  // namespace
