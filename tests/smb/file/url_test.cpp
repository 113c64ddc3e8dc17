// The URL parser of the base handler, the "smb" handler on top of it, and the text form that
// never shows a password.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/cls/Exceptions.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/url/MalformedURLException.hpp"
#include "smb/url/URL.hpp"
#include "smb/url/URLConnection.hpp"
#include "smb/url/URLStreamHandler.hpp"
#include "smb/url/UnknownServiceException.hpp"

namespace {

using brivex::net::MalformedURLException;
using brivex::net::URL;

class BaseHandler : public brivex::net::URLStreamHandler {
public:
    std::shared_ptr<brivex::net::URLConnection> openConnection(const URL&) override { return nullptr; }
};

std::shared_ptr<BaseHandler> base() {
    static auto h = std::make_shared<BaseHandler>();
    return h;
}

std::string failure(const std::string& spec) {
    try {
        URL u(nullptr, spec, base());
        return "parsed";
    } catch (const MalformedURLException& e) {
        return e.getMessage().value_or("<none>");
    }
}

TEST(Url, BaseParserSplitsTheParts) {
    URL u(nullptr, "smb://u@h:139/s/f?x=1#top", base());
    EXPECT_EQ(u.getProtocol().value(), "smb");
    EXPECT_EQ(u.getAuthority().value(), "u@h:139");
    EXPECT_EQ(u.getUserInfo().value(), "u");
    EXPECT_EQ(u.getHost(), "h");
    EXPECT_EQ(u.getPort(), 139);
    EXPECT_EQ(u.getPath(), "/s/f");
    EXPECT_EQ(u.getQuery().value(), "x=1");
    EXPECT_EQ(u.getFile(), "/s/f?x=1");
    EXPECT_EQ(u.getRef().value(), "top");

    for (const char* s : {"URL:smb://h/s/", "url:smb://h/s/", "SMB://h/s/"}) {
        URL v(nullptr, s, base());
        EXPECT_EQ(v.getProtocol().value(), "smb") << s;
        EXPECT_EQ(v.getHost(), "h") << s;
        EXPECT_EQ(v.getPath(), "/s/") << s;
    }
    EXPECT_EQ(URL(nullptr, "smb://h:/s/", base()).getPort(), -1);
    URL four(nullptr, "smb:////h/s", base());
    EXPECT_EQ(four.getHost(), "");
    EXPECT_EQ(four.getPath(), "////h/s");
}

TEST(Url, FailuresCarryTheirTexts) {
    EXPECT_EQ(failure("1smb://h/"), "no protocol: 1smb://h/");
    EXPECT_EQ(failure("/a:b"), "no protocol: /a:b");
    EXPECT_EQ(failure("smb://h:-7/s/"), "Invalid port number :-7");
    EXPECT_EQ(failure("smb://h:x/"), "For input string: \"x\"");
    EXPECT_EQ(failure("smb://[::1]/"), "<none>");
    try {
        URL u(nullptr, "smb://h/", nullptr);
        FAIL();
    } catch (const MalformedURLException& e) {
        EXPECT_EQ(e.getMessage().value(), "unknown protocol, need handler: smb");
    }
}

TEST(Url, RelativeSpecsResolveAgainstTheContext) {
    URL c(nullptr, "smb://h/a/b/c", base());
    URL up(&c, "../d", nullptr);
    EXPECT_EQ(up.getHost(), "h");
    EXPECT_EQ(up.getPath(), "/a/d");
    URL q(&c, "?q", nullptr);
    EXPECT_EQ(q.getPath(), "/a/b/");
    EXPECT_EQ(q.getQuery().value(), "q");
    URL r(&c, "#r", nullptr);
    EXPECT_EQ(r.getPath(), "/a/b/c");
    EXPECT_EQ(r.getRef().value(), "r");
    URL same(&c, "smb:x", nullptr);
    EXPECT_EQ(same.getPath(), "/a/b/x");
}

TEST(Url, SetUrlOfAnotherHandlerIsRefused) {
    class Sneaky : public BaseHandler {
    public:
        void tryIt(URL& u) { setURL(u, "x", "h", 1, std::nullopt, std::nullopt, "/", std::nullopt, std::nullopt); }
    };
    URL u(nullptr, "smb://h/", base());
    Sneaky other;
    try {
        other.tryIt(u);
        FAIL();
    } catch (const cls::SecurityException& e) {
        EXPECT_EQ(e.getMessage().value(), "handler for url different from this handler");
    }
}

TEST(Url, TextFormLeavesThePasswordOut) {
    rivorido::CifsFile f("smb://DOM;alice:s3cret@10.0.0.5/Docs/a.txt");
    EXPECT_EQ(f.getPath(), "smb://DOM;alice@10.0.0.5/Docs/a.txt");
    EXPECT_EQ(f.toString().find("s3cret"), std::string::npos);
    EXPECT_EQ(URL(nullptr, "smb://u:p@h:139/x", base()).toString(), "smb://u@h:139/x");
}

TEST(Url, ConnectionBaseHasNoStreams) {
    class Plain : public brivex::net::URLConnection {
    public:
        using URLConnection::URLConnection;
        void connect() override {}
    };
    Plain p(URL(nullptr, "smb://h/", base()));
    EXPECT_EQ(p.getContentLength(), -1);
    EXPECT_EQ(p.getDate(), 0);
    EXPECT_THROW(p.getInputStream(), brivex::net::UnknownServiceException);
    EXPECT_THROW(p.getOutputStream(), brivex::net::UnknownServiceException);
}

}  // namespace
