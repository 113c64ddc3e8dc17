// The href rules of WebDAV listings: decoding and refusal of hrefs, the href-to-record-path
// mapping, the hidden rule and the request URLs.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wrappers/webdav/DavPaths.hpp"

namespace {

using namespace bh::webdav;

// An empty optional means refused, which differs from the empty string: an empty href is accepted
// and stays empty.
TEST(DavPaths, HrefsAreDecodedNormalisedAndRefusedWhenTheyClimb) {
    struct Row {
        const char* href;
        std::optional<std::string> expected;
    };
    // Escapes are decoded once, so %25 ends as a plain percent sign. The check for ".." follows
    // the decoding, which is how a%2F..%2F..%2Fb is caught although it holds no literal slash
    // after a. "..x" is an ordinary name and passes. An escape that is cut short or not
    // hexadecimal refuses the whole href.
    const Row rows[] = {
        {"/dav/my%20docs/", "/dav/my docs/"},
        {"/dav/%C3%A9t%C3%A9.txt", "/dav/\xC3\xA9t\xC3\xA9.txt"},
        {"/dav/a%23b%25c.txt", "/dav/a#b%c.txt"},
        {"/dav//x/./y", "/dav/x/y"},
        {"/dav/x/.", "/dav/x/"},
        {"//x", "/x"},
        {"/", "/"},
        {"", ""},
        {"http://h:80/dav/docs/", "http://h:80/dav/docs/"},
        {"http://h", "http://h/"},
        {"/dav/../etc/passwd", std::nullopt},
        {"/dav/%2e%2e/etc", std::nullopt},
        {"/dav/%2E%2E", std::nullopt},
        {"/dav/a%2F..%2F..%2Fb", std::nullopt},
        {"http://h/../x", std::nullopt},
        {"/dav/a%00b", std::nullopt},
        {"/dav/bad%zz", std::nullopt},
        {"/dav/cut%4", std::nullopt},
        {"/dav/..x/", "/dav/..x/"},
    };
    for (const Row& r : rows) EXPECT_EQ(normaliseHref(r.href), r.expected) << r.href;
}

TEST(DavPaths, HrefsMapToPathsRelativeToTheRootURL) {
    struct Row {
        const char* address;
        const char* basePath;
        const char* href;
        const char* path;
    };
    const Row rows[] = {
        {"https://host/dav", "/dav", "/dav/", "/"},
        {"https://host/dav", "/dav", "/dav/docs/", "/docs/"},
        {"https://host/dav", "/dav", "/dav/a.txt", "/a.txt"},
        {"http://host/dav", "/dav", "http://host:80/dav/docs/", "/docs/"},
        {"https://host/dav", "/dav", "https://host:443/dav/x", "/x"},
        {"http://host/dav/", "/dav", "http://host/dav/docs/", "docs/"},
        {"http://host/dav", "/dav", "http://host/dav/docs/", "/docs/"},
        {"http://host/dav", "/dav", "/dav/my file.txt", "/my file.txt"},
        {"http://host", "/", "/docs/", "/docs/"},
        {"http://host", "/", "//x", "/x"},
        {"http://host/dav", "/dav", "/other/a.txt", "/other/a.txt"},
        {"http://host:8080/dav", "/dav", "http://host:8080/dav/q", "/q"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(recordPathForHref(r.address, r.basePath, r.href), r.path) << r.address << " + " << r.href;
}

TEST(DavPaths, AnHrefThatOnlyMatchesEscapedLeavesAnEscapedPath) {
    // The address is typed escaped, the decoded href has blanks: only its escaped form matches.
    EXPECT_EQ(recordPathForHref("http://host/my%20dav", "/my dav", "http://host/my dav/my file.txt"),
              "/my%20file.txt");
}

TEST(DavPaths, HiddenRule) {
    struct Row {
        std::optional<std::string> show;
        int os;
        const char* name;
        bool shown;
    };
    // YES or 1 shows the name whatever the os value, while "no" behaves like an unset value.
    // Otherwise 0 hides names with a leading dot, and 1 shows those but hides Thumbs.db and
    // desktop.ini in any letter case. An empty name stays hidden.
    const Row rows[] = {
        {std::nullopt, 0, ".hidden", false},  {std::nullopt, 0, "a.txt", true},
        {std::nullopt, 0, "", false},         {std::nullopt, 1, ".hidden", true},
        {std::nullopt, 1, "Thumbs.db", false}, {std::nullopt, 1, "DESKTOP.INI", false},
        {std::nullopt, 2, "Thumbs.db", true}, {std::string("YES"), 0, ".hidden", true},
        {std::string("YES"), 1, "thumbs.db", true}, {std::string("no"), 0, ".x", false},
        {std::string("1"), 0, ".x", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(isShownInListing(r.show, r.os, r.name), r.shown) << r.name << " os " << r.os;
}

// Address and path are joined by exactly one slash, whether both, one or neither brings it.
// Characters that would end the path, # and ?, must be escaped or the server would see a shorter
// name. A blank in the address is escaped too.
TEST(DavPaths, RequestURLsEncodeEverySegment) {
    EXPECT_EQ(requestURL("http://127.0.0.1:8/dav", "/"), "http://127.0.0.1:8/dav/");
    EXPECT_EQ(requestURL("http://127.0.0.1:8/dav/", "/a b/#1 %.txt"), "http://127.0.0.1:8/dav/a%20b/%231%20%25.txt");
    EXPECT_EQ(requestURL("http://127.0.0.1:8/dav", "x?y"), "http://127.0.0.1:8/dav/x%3Fy");
    EXPECT_EQ(requestURL("http://127.0.0.1:8/my dav", "/\xC3\xA9"), "http://127.0.0.1:8/my%20dav/%C3%A9");
    EXPECT_EQ(requestURL("http://127.0.0.1:8", ""), "http://127.0.0.1:8/");
}

TEST(DavPaths, UrlParts) {
    const auto p = parseURL("https://127.0.0.1:8443/my%20dav/");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, "https");
    EXPECT_EQ(p->host, "127.0.0.1");
    EXPECT_EQ(p->port, "8443");
    // The path comes back decoded and without its final slash.
    EXPECT_EQ(p->path, "/my dav");
    EXPECT_FALSE(parseURL("/just/a/path"));
}

}  // namespace
