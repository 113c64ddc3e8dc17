/*
 * Pins the rules of the FTP side and the curl session pools by feeding literal inputs and
 * comparing exact results, without contacting a server. The table tests loop over rows and print
 * the row's input when a check fails. Credentials, root addresses, escaping and reply parsing need
 * no shared state, apart from one temporary folder that holds a key file. The pool tests do share
 * state: the services are process-wide instances, so each of these tests uses server IDs of its
 * own.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ServerInfo.hpp"
#include "wrappers/curl/CurlSession.hpp"
#include "wrappers/ftp/FtpRules.hpp"
#include "wrappers/ftp/FtpWrapper.hpp"

namespace {

using bh::FtpCharset;

TEST(FtpRules, CredentialPlan) {
    struct Row {
        bh::ServerInfo::Props props;
        bool sftp;
        std::string user;
        std::optional<std::string> password;
    };
    // An empty temporary name counts as absent, so the second row logs in as saved, yet its
    // temporary password still beats the stored one. A named user without a password yields no
    // password at all, while a missing user brings in the anonymous name, with its default
    // password unless one is stored.
    const std::vector<Row> rows = {
        {{{"SMB_USER_NAME_KEY", "saved"}, {"SMB_PASSWORD_KEY_2", "pw"}}, false, "saved", "pw"},
        {{{"SMB_TEMP_LOGIN_NAME_KEY", ""}, {"SMB_USER_NAME_KEY", "saved"}, {"SMB_TEMP_LOGIN_PASSWD_KEY", "tmp"},
          {"SMB_PASSWORD_KEY_2", "pw"}},
         false, "saved", "tmp"},
        {{{"SMB_TEMP_LOGIN_NAME_KEY", "t"}, {"SMB_USER_NAME_KEY", "saved"}}, false, "t", std::nullopt},
        {{}, false, "anonymous", std::string(bh::kFtpAnonymousPassword)},
        {{{"SMB_PASSWORD_KEY_2", "kept"}}, false, "anonymous", "kept"},
        // A named key: the password never goes out as a login password.
        {{{"SMB_USER_NAME_KEY", "u"}, {"SMB_PASSWORD_KEY_2", "pw"}, {"SETTING_SFTP_PRIVATE_KEY_FILE_PATH", "k"}},
         true, "u", std::nullopt},
    };
    for (const auto& r : rows) {
        const auto c = bh::ftpCredentials(r.props, r.sftp, "/nonexistent");
        EXPECT_EQ(c.user, r.user);
        EXPECT_EQ(c.password, r.password) << r.user;
        EXPECT_FALSE(c.keyFile);  // no such file in the documents folder
    }
}

TEST(FtpRules, KeyFileUnlockedByThePassword) {
    char tmpl[] = "/tmp/ftprules.XXXXXX";
    // mkdtemp writes the generated name into its argument, so tmpl has to be a writable array and
    // not a pointer to a literal.
    const std::string dir = ::mkdtemp(tmpl);
    std::ofstream(dir + "/id_ed25519") << "key";
    const auto c = bh::ftpCredentials({{"SMB_USER_NAME_KEY", "u"}, {"SMB_PASSWORD_KEY_2", "pw"},
                                        {"SETTING_SFTP_PRIVATE_KEY_FILE_PATH", "id_ed25519"}},
                                       true, dir);
    // With the key file present in the documents folder, the password moves from the login field
    // to keyPassword.
    EXPECT_EQ(c.keyFile, dir + "/id_ed25519");
    EXPECT_EQ(c.keyPassword, "pw");
    EXPECT_FALSE(c.password);
    // rmdir removes only empty folders, so the key file goes first.
    std::remove((dir + "/id_ed25519").c_str());
    ::rmdir(dir.c_str());
}

TEST(FtpRules, RootFolderOfTheAddress) {
    struct Row {
        std::string address, protocol, suffix, root;
    };
    const std::vector<Row> rows = {
        {"FTPS://host/", "SETTING_PROTOCOL_FTP", "", "ftps://host/"},
        {"host:2121/pub/", "", "lan", "ftp://host:2121/pub.lan/"},
        {" sftp://h ", "", "", "sftp://h/"},
        {"h", "SETTING_PROTOCOL_FTPES", "", "ftp://h/"},
        {"h", "SETTING_PROTOCOL_FTPS", "", "ftps://h/"},
        {"[::1]:21", "", "", "ftp://[::1]:21/"},
    };
    for (const auto& r : rows) {
        bh::ServerInfo info;
        info.setProtocolType(7);
        bh::ServerInfo::Props p{{"SMB_SERVER_ADDR_KEY", r.address}};
        if (!r.protocol.empty()) p["SETTING_FTP_PROTOCOL_KEY"] = r.protocol;
        if (!r.suffix.empty()) p["SMB_DOMAIN_SUFFIX_KEY"] = r.suffix;
        info.setProps(p);
        EXPECT_EQ(bh::FtpWrapper::rootFolderWithServerInfo(info)->path, r.root) << r.address;
    }
}

TEST(FtpRules, UrlsEscapeThePathInTheServerSet) {
    const FtpCharset utf8, gb(0x632), cp1251(0x502);
    EXPECT_EQ(utf8.cStringForURL(std::nullopt), "");
    EXPECT_EQ(utf8.cStringForURL("ftp://h/a b/!'();&=+$,?%#[].txt"),
              "ftp://h/a%20b/%21%27%28%29%3B%26%3D%2B%24%2C%3F%25%23%5B%5D.txt");
    EXPECT_EQ(utf8.cStringForURL("ftp://[::1]:21/x y"), "ftp://[::1]:21/x%20y");  // host untouched
    EXPECT_EQ(utf8.cStringForURL("ftp://u@h/~a-b_c.d:e*f"), "ftp://u@h/~a-b_c.d:e*f");
    // The path is converted to the server's set before it is escaped, so the three UTF-8 bytes e4
    // b8 ad become two escapes, %D6%D0.
    EXPECT_EQ(gb.cStringForURL("ftp://h/\xe4\xb8\xad"), "ftp://h/%D6%D0");
    EXPECT_EQ(cp1251.cStringForURL("ftp://h/\xd0\x96"), "ftp://h/%C6");
    // Not representable there: escaped from UTF-8, never handed over raw.
    EXPECT_EQ(cp1251.cStringForURL("ftp://h/\xe4\xb8\xad#1"), "ftp://h/%E4%B8%AD%231");
    // Commands are converted but not percent-escaped; a character the set lacks leaves the UTF-8
    // bytes as they are.
    EXPECT_EQ(gb.cStringForCmd("DELE \xe4\xb8\xad"), "DELE \xd6\xd0");
    EXPECT_EQ(cp1251.cStringForCmd("DELE \xe4\xb8\xad"), "DELE \xe4\xb8\xad");
    EXPECT_EQ(gb.decode("\xd6\xd0"), "\xe4\xb8\xad");
    // 1586 is 0x632 in decimal. An unknown number, text that is no number and an absent setting
    // fall back to UTF-8.
    EXPECT_EQ(FtpCharset::encodingFromSetting("1586"), 0x632u);
    EXPECT_EQ(FtpCharset::encodingFromSetting("99999"), bh::kCFStringEncodingUTF8);
    EXPECT_EQ(FtpCharset::encodingFromSetting("x"), bh::kCFStringEncodingUTF8);
    EXPECT_EQ(FtpCharset::encodingFromSetting(std::nullopt), bh::kCFStringEncodingUTF8);
}

TEST(FtpRules, CommandArgumentsAndSftpQuotes) {
    EXPECT_TRUE(bh::ftpSafeCommandText("DELE a b.txt"));
    // The last sample is built with an explicit length of 8, because the plain constructor would
    // stop at the embedded NUL and test only "DELE a".
    for (const std::string& bad : {std::string("DELE a\r\nDELE b"), std::string("DELE a\nb"), std::string("DELE a\rb"),
                                  std::string("DELE a\0b", 8)})
        EXPECT_FALSE(bh::ftpSafeCommandText(bad));
    EXPECT_EQ(bh::sftpQuotedPath("/a \"b\"\\c"), "\"/a \\\"b\\\"\\\\c\"");
}

TEST(FtpRules, ErrorTexts) {
    EXPECT_EQ(bh::ftpCommandErrorText("QUOT command failed with 550", 21), "Permission denied");
    EXPECT_EQ(bh::ftpCommandErrorText("Access denied: 530", 67), "Access denied");
    // 550 wins when both codes occur in the text.
    EXPECT_EQ(bh::ftpCommandErrorText("550 and 530", 21), "Permission denied");
    EXPECT_EQ(bh::ftpCommandErrorText("QUOT command failed with 500", 21),
              "Failed to execute command on server with error code 500");
    EXPECT_EQ(bh::ftpCommandErrorText("anything", 28), "Operation Time Out");
    EXPECT_EQ(bh::ftpCommandErrorText("other", 7), "other");
}

TEST(FtpRules, FeatLines) {
    struct Row {
        std::string reply;
        bool mlsd, mfmt, utf8;
    };
    // An MLST line stands for mlsd when it lists type, size and modify; the second row, with type
    // alone, does not count.
    const std::vector<Row> rows = {
        {"211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n", true, false, false},
        {"211-x\r\n mlst type*;\r\n211 End", false, false, false},
        {"211-x\r\n mlsd\r\n UTF8\r\n mfmt\r\n211 End", true, true, true},
        {"211-x\r\n EPSV\r\n211 End", false, false, false},
    };
    for (const auto& r : rows) {
        const auto f = bh::ftpParseFeat(r.reply);
        EXPECT_EQ(f.mlsd, r.mlsd) << r.reply;
        EXPECT_EQ(f.mfmt, r.mfmt) << r.reply;
        EXPECT_EQ(f.utf8, r.utf8) << r.reply;
    }
}

TEST(FtpRules, PwdAndRootFolderPath) {
    EXPECT_EQ(bh::ftpParsePwd("230 ok\r\n257 \"/home/user\" is the current directory\r\n"), "/home/user");
    EXPECT_EQ(bh::ftpParsePwd("257 is the current directory\r\n"), "/");
    EXPECT_EQ(bh::ftpParsePwd("257 \"x\r\n"), "/");  // the only quote stands before column 6
    EXPECT_EQ(bh::ftpParsePwd("200 nothing\r\n"), "/");
    // The address path is cut from the end of the login folder: /home/u/pub minus /pub leaves
    // /home/u, and an equal path leaves /. A path that is not its tail changes nothing.
    EXPECT_EQ(bh::ftpRootFolderPath("ftp://h", "/home/u"), "/home/u");
    EXPECT_EQ(bh::ftpRootFolderPath("ftp://h/", "/home/u"), "/home/u");
    EXPECT_EQ(bh::ftpRootFolderPath("ftp://h/pub", "/pub"), "/");
    EXPECT_EQ(bh::ftpRootFolderPath("ftp://h/pub", "/home/u/pub"), "/home/u");
    EXPECT_EQ(bh::ftpRootFolderPath("ftp://h/pub", "/home/u"), "/home/u");
}

TEST(CurlSessionPools, OneSessionPerPoolAndServer) {
    ASSERT_TRUE(bh::curlGlobalInit());
    bh::ServerInfo a, b;
    a.setServerID("pool-a");
    a.setDisplayName("first");
    b.setServerID("pool-b");
    auto& list = bh::FolderListCURLSessionService::sharedInstance();
    auto& xfer = bh::FileTransferCURLSessionService::sharedInstance();
    auto& quick = bh::QuickDownloadCURLSessionService::sharedInstance();
    const auto s1 = list.CURLSessionByServerInfo(a);
    a.setDisplayName("second");
    // Only the display name changed, so the lookup by server ID still finds the first session,
    // which keeps the name it was made with.
    EXPECT_EQ(list.CURLSessionByServerInfo(a), s1);
    EXPECT_EQ(s1->displayName(), "first");
    EXPECT_NE(list.CURLSessionByServerInfo(b), s1);
    EXPECT_EQ(s1->sessionType(), 0);
    EXPECT_EQ(xfer.CURLSessionByServerInfo(a)->sessionType(), 1);
    EXPECT_EQ(quick.CURLSessionByServerInfo(a)->sessionType(), 2);
    EXPECT_NE(s1->curl(), s1->curl4streaming());
}

TEST(CurlSessionPools, ParallelFirstLookupsMakeOneSession) {
    bh::ServerInfo a;
    // No other test here uses this ID, so the sixteen threads compete to make the first session.
    a.setServerID("pool-race");
    // Sized before the threads start: each thread writes its own element and none reallocates the
    // vector.
    std::vector<bh::CURLSessionPtr> got(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] { got[i] = bh::FolderListCURLSessionService::sharedInstance().CURLSessionByServerInfo(a); });
    for (auto& t : threads) t.join();
    for (const auto& s : got) EXPECT_EQ(s, got[0]);
}

}  // namespace
