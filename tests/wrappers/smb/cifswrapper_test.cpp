// The SMB wrapper's rules that need no server: credentials from the connection's properties,
// the URL of a path, the error objects of the exceptions, the stream key and URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/ServerInfo.hpp"
#include "net/InetAddress.hpp"
#include "net/SocketExceptions.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/UniAddress.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/status/TransportException.hpp"
#include "wrappers/smb/CifsWrapper.hpp"

namespace {

// Props maps key to value, while setValue takes the value first, so the pair is swapped here. The
// fixed ID "srv" is what later tests expect at the front of credential IDs and stream keys.
std::shared_ptr<bh::ServerInfo> info(const bh::ServerInfo::Props& props) {
    auto i = std::make_shared<bh::ServerInfo>();
    i->setServerID("srv");
    i->setProtocolType(3);
    for (const auto& [k, v] : props) i->setValue(v, k);
    return i;
}

TEST(CifsWrapperCredentials, UserDomainPasswordAndPortFromTheProperties) {
    // The defaults are set up before DEFAULT_DOMAIN() is read, because the table takes that value
    // as the expected domain of users given without one.
    rivorido::NtlmPasswordAuthentication::initDefaults();
    const std::string dflt = rivorido::NtlmPasswordAuthentication::DEFAULT_DOMAIN();
    // The rows fix precedence and splitting. The temporary login name and password win over the
    // stored ones. The user splits at the last separator, so a\b\c gives domain a\b and user c,
    // and x/y\z gives x/y and z. A separator at the very start does not split: \bob stays whole
    // and gets the default domain. Port 445 from the properties is reported as 0, while 1445 is
    // kept.
    struct Case {
        bh::ServerInfo::Props props;
        std::string domain, user, password;
        std::int32_t port;
    } cases[] = {
        {{{"SMB_TEMP_LOGIN_NAME_KEY", "t"}, {"SMB_USER_NAME_KEY", "u"}, {"SMB_PASSWORD_KEY_2", "p"}}, dflt, "t", "p", 0},
        {{{"SMB_USER_NAME_KEY", "DOM\\bob"}, {"SMB_SERVER_PORT", "445"}}, "DOM", "bob", "", 0},
        {{{"SMB_USER_NAME_KEY", "DOM/bob"}, {"SMB_SERVER_PORT", "1445"}}, "DOM", "bob", "", 1445},
        {{{"SMB_USER_NAME_KEY", "a\\b\\c"}}, "a\\b", "c", "", 0},
        {{{"SMB_USER_NAME_KEY", "x/y\\z"}}, "x/y", "z", "", 0},
        {{{"SMB_USER_NAME_KEY", "\\bob"}}, dflt, "\\bob", "", 0},
        {{{"SMB_USER_NAME_KEY", "/bob"}, {"SMB_TEMP_LOGIN_PASSWD_KEY", "tp"}, {"SMB_PASSWORD_KEY_2", "p"}}, dflt, "/bob", "tp", 0},
    };
    // A new wrapper is needed for each row, since one that already has credentials would keep
    // them.
    for (const auto& c : cases) {
        auto w = std::make_shared<bh::CifsWrapper>(info(c.props));
        ASSERT_TRUE(w->setUserCredentials("_listdir"));
        // The pointer is asserted before use, so a failed build ends the test instead of
        // dereferencing null.
        const auto a = w->auth();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->getDomain(), c.domain) << c.user;
        EXPECT_EQ(a->getUsername(), c.user);
        EXPECT_EQ(a->getPassword(), c.password);
        // The credentials' server ID is the record's ID with the argument appended: "srv" +
        // "_listdir".
        EXPECT_EQ(a->getServerID(), std::optional<std::string>("srv_listdir"));
        EXPECT_FALSE(a->getNotUseExtend());
        EXPECT_EQ(w->port(), c.port);
    }
}

// The second argument of setUserCredentials can only withhold the non-extended mode. Left out, the
// stored "yes" takes effect; false suppresses it; and true does not switch it on when the record
// lacks the key.
TEST(CifsWrapperCredentials, NonExtendedOnlyWhenLearntAndNoDfsAndBuiltOnce) {
    auto w = std::make_shared<bh::CifsWrapper>(info({{"SMB_NOT_USE_EXTEND_KEY", "yes"}}));
    w->setUserCredentials("_listdir");
    EXPECT_TRUE(w->auth()->getNotUseExtend());
    // Holding this pointer keeps the object alive, so the equality below proves that the same
    // object was kept and not an equal one rebuilt.
    auto first = w->auth();
    w->setUserCredentials("_listdir", false);  // kept until cleared
    EXPECT_EQ(w->auth(), first);
    // Without this call the next setUserCredentials would leave the old credentials in place and
    // its false would have no effect.
    w->clearAuth();
    w->setUserCredentials("_listdir", false);
    EXPECT_FALSE(w->auth()->getNotUseExtend());

    // Built credentials keep their user and port until cleared.
    auto kept = info({{"SMB_USER_NAME_KEY", "u"}, {"SMB_SERVER_PORT", "1445"}});
    auto k = std::make_shared<bh::CifsWrapper>(kept);
    k->setUserCredentials("_listdir");
    // The record changes after the credentials were built. A rebuild would show user v and port
    // 2445, so u and 1445 below prove that none took place.
    kept->setValue(std::string("v"), "SMB_USER_NAME_KEY");
    kept->setValue(std::string("2445"), "SMB_SERVER_PORT");
    k->setUserCredentials("_listdir", true);
    EXPECT_EQ(k->auth()->getUsername(), "u");
    EXPECT_FALSE(k->auth()->getNotUseExtend());
    EXPECT_EQ(k->port(), 1445);

    // DFS support overrides the learnt flag even though both are on. The mixed spellings "yes",
    // "YES" and "Yes" also check that case is ignored.
    auto dfs = std::make_shared<bh::CifsWrapper>(info({{"SMB_NOT_USE_EXTEND_KEY", "YES"}, {"SMB_ENABLE_DFS_SUPPORT", "Yes"}}));
    dfs->setUserCredentials("_listdir");
    EXPECT_FALSE(dfs->auth()->getNotUseExtend());
}

TEST(CifsWrapperUrl, PortsAndBackslashes) {
    struct Case {
        std::string path, url;
        std::int32_t port;
    } cases[] = {
        {"smb://10.0.0.5/s/", "smb://10.0.0.5/s/", 0},
        {"smb://10.0.0.5:1445/s/", "smb://10.0.0.5:1445/s/", 1445},
        {"smb://10.0.0.5:445/s/", "smb://10.0.0.5/s/", 445},
        {"smb://10.0.0.5:/s/", "smb://10.0.0.5/s/", 0},
        {"10.0.0.5:abc/s/x", "smb://10.0.0.5/s/x", 0},
        {"smb:\\\\10.0.0.5\\s\\d\\", "smb://10.0.0.5/s/d/", 0},
    };
    for (const auto& c : cases) {
        auto w = std::make_shared<bh::CifsWrapper>(info({}));
        w->setUserCredentials("_listdir");
        const auto f = w->cifsFileWithPath(c.path);
        EXPECT_EQ(f->getURL().toString(), c.url) << c.path;
        EXPECT_EQ(w->port(), c.port) << c.path;
        EXPECT_EQ(w->host(), "10.0.0.5");
    }
}

TEST(CifsWrapperErrors, EachExceptionGetsItsCodeAndText) {
    using brivex::net::SocketTimeoutException;
    // Taking the exception by value makes decltype(e) its concrete type, so the copy held as a
    // cause keeps that type and can be recognised at run time.
    auto cause = [](auto e) { return cls::Cause(std::make_shared<decltype(e)>(e)); };
    struct Case {
        std::shared_ptr<std::exception> e;
        std::int64_t code;
        std::string text;
    } cases[] = {
        {std::make_shared<rivorido::CifsAuthException>(), 3, "Permission Denied"},
        {std::make_shared<brivex::net::UnknownHostException>("h"), 2211, "Unknown host"},
        {std::make_shared<brivex::net::ConnectException>("c"), 2211, "Failed to connect"},
        {std::make_shared<SocketTimeoutException>("t"), 2211, "Socket timeout"},
        {std::make_shared<brivex::net::ConnectionResetException>("r"), 2211, "Socket exception"},
        {std::make_shared<rivorido::CifsException>("Failed to connect: x",
                                                   cause(rivorido::util::TransportException(cause(SocketTimeoutException("Read timed out"))))),
         2211, "Socket timeout"},
        {std::make_shared<rivorido::CifsException>("x", cause(brivex::net::ConnectionResetException("r"))), 2211,
         "failed to list files"},
        {std::make_shared<rivorido::CifsException>("Logon failure: unknown user name or bad password."), 3,
         "Permission Denied"},
        {std::make_shared<rivorido::CifsException>("sendrecv Read Timeout"), 2211, "sendrecv Read Timeout"},
        {std::make_shared<rivorido::CifsException>("two\nlines"), 2211, "failed to list files"},
        {std::make_shared<rivorido::CifsTimeOutException>(), 2211, "failed to list files"},
        {std::make_shared<std::runtime_error>("boom"), 2211, "failed to list files"},
    };
    for (const auto& c : cases) {
        // The argument's static type is std::exception, so the result depends on the run-time
        // type, the message and the causes. A time-out nested two causes deep still gives "Socket
        // timeout", but a connection reset as a cause gives the fallback text. Authentication
        // failures replace the passed code 2211 with 3.
        const bh::Error e = bh::CifsWrapper::createErrorWithException(*c.e, 2211, "failed to list files");
        EXPECT_EQ(e.domain, "Cifs");
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.description, c.text);
    }
    // With an empty fallback text the description is built from the code, here 2207.
    const bh::Error bare = bh::CifsWrapper::createErrorWithException(std::runtime_error("x"), 2207, "");
    EXPECT_EQ(bare.description, "Unknown error : 2207");
}

TEST(CifsWrapperStream, KeyAndUrlOfAFile) {
    auto i = info({});
    // The key joins the server ID, "_stream_" and the last path component, whose space is kept,
    // before the ending "_17".
    EXPECT_EQ(bh::CifsWrapper::streamKeyForCurrentPlaying(*i, "smb://h/s/a b.mp4"), "srv_stream_a b.mp4_17");
    // The match ignores case and tolerates a trailing version; an absent type counts as neither
    // system.
    EXPECT_TRUE(bh::CifsWrapper::isWindowsOrMacServerType("Darwin 22"));
    EXPECT_TRUE(bh::CifsWrapper::isWindowsOrMacServerType("windows 10"));
    EXPECT_FALSE(bh::CifsWrapper::isWindowsOrMacServerType("Unix"));
    EXPECT_FALSE(bh::CifsWrapper::isWindowsOrMacServerType(std::nullopt));
}

}  // namespace

namespace {

// Names a server may send that must never become a local path, beside the ordinary rules.
TEST(CifsWrapperHiding, UnusableAndOrdinaryNames) {
    auto w = std::make_shared<bh::CifsWrapper>(info({}));
    struct Case {
        std::string url;
        bool hidden;
    } cases[] = {
        {"smb://127.0.0.1/s/plain.txt", false},
        {"smb://127.0.0.1/s/.dot", true},
        {"smb://127.0.0.1/s/a\\b", true},
        {"smb://127.0.0.1/IPC$/", true},
        {"smb://127.0.0.1/C$/", true},
        {"smb://127.0.0.1/s/sub/", false},
    };
    for (const auto& c : cases) {
        // The file is built straight from the URL because cifsFileWithPath turns backslashes into
        // slashes, which would make a\b two path components instead of one name.
        rivorido::CifsFile f(c.url);
        EXPECT_EQ(w->shouldSkipCifsFile(&f), c.hidden) << c.url << " name " << f.getName();
    }
    // A null file is reported as one to skip, so callers get an answer without a check of their
    // own.
    EXPECT_TRUE(w->shouldSkipCifsFile(nullptr));
}

}  // namespace

namespace {

rivorido::UniAddress uni(const char* ip) {
    return rivorido::UniAddress(brivex::net::InetAddress::getByName(std::string_view(ip)));
}

}  // namespace

TEST(CifsWrapperConnections, TransportsOfTheServerAndPortOnlyOnceAHostIsKnown) {
    auto w = std::make_shared<bh::CifsWrapper>(info({}));
    w->setUserCredentials("_listdir");
    // No path has been opened yet, so there is no host to match and the result is empty, which
    // differs from an empty list.
    EXPECT_FALSE(w->allConnections().has_value());

    // Three transports share one address and differ only in port, so the rows below test port
    // selection. A path without a port matches 445 alone, an explicit 445 also brings in 139, and
    // 1445 or 139 match only themselves.
    const auto direct = rivorido::CifsTransport::getSmbTransport(uni("127.0.0.41"), 445, std::string("k"));
    const auto nbss = rivorido::CifsTransport::getSmbTransport(uni("127.0.0.41"), 139, std::string("k"));
    const auto other = rivorido::CifsTransport::getSmbTransport(uni("127.0.0.41"), 1445, std::string("k"));

    struct Case {
        const char* path;
        std::vector<std::shared_ptr<rivorido::CifsTransport>> expected;
    } cases[] = {
        {"smb://127.0.0.41/s/", {direct}},
        {"smb://127.0.0.41:445/s/", {direct, nbss}},
        {"smb://127.0.0.41:1445/s/", {other}},
        {"smb://127.0.0.41:139/s/", {nbss}},
    };
    for (const auto& c : cases) {
        auto v = std::make_shared<bh::CifsWrapper>(info({}));
        v->setUserCredentials("_listdir");
        v->cifsFileWithPath(c.path);
        const auto got = v->allConnections();
        ASSERT_TRUE(got.has_value()) << c.path;
        // The result may hold transports besides these three, so only the test's own are counted,
        // compared by pointer.
        std::vector<std::shared_ptr<rivorido::CifsTransport>> mine;
        for (const auto& t : *got)
            if (t == direct || t == nbss || t == other) mine.push_back(t);
        EXPECT_EQ(mine.size(), c.expected.size()) << c.path;
        // Equal sizes plus the presence of each distinct expected transport prove the same set,
        // whatever its order.
        for (const auto& t : c.expected)
            EXPECT_NE(std::find(mine.begin(), mine.end(), t), mine.end()) << c.path;
    }
    // Clears by the ID "k" under which the three transports were requested, so that they are not
    // left for later tests.
    bh::CifsWrapper::clearConnectionWithServerID("k");
}

TEST(CifsWrapperConnections, SetTimeOutSetsTheResponseTimeOutOnly) {
    // Read beforehand, so the check compares with the value in force and does not rely on a
    // particular default.
    const int connect = rivorido::CifsFile::getConnectionTimeout();
    bh::CifsWrapper::setTimeOut(1234);
    EXPECT_EQ(rivorido::CifsFile::getResponseTimeout(), 1234);
    EXPECT_EQ(rivorido::CifsFile::getConnectionTimeout(), connect);
}
