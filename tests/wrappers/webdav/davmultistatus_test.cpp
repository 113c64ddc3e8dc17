// PROPFIND answers: read by namespace whatever the prefixes, only successful propstats, no
// document type declarations (XXE and entity amplification), and the committed corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.hpp"
#include "wrappers/webdav/DavMultistatus.hpp"

namespace {

using namespace bh::webdav;

// The span is a view of the string's own storage, so the string must outlive each use of it. The
// piecewise test passes a temporary substring, which dies at the end of the statement that feeds
// it.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The shape Apache mod_dav writes: D: for the envelope, lp1:/lp2: for live properties, and a
// 404 propstat for what a collection lacks.
const std::string kApache = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/dav/</D:href>
<D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:getlastmodified>Sat, 26 Dec 2026 10:00:00 GMT</lp1:getlastmodified></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat>
<D:propstat><D:prop><D:getcontentlength/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/dav/my%20file.txt</D:href>
<D:propstat><D:prop><lp1:resourcetype/>
<lp1:getcontentlength>1234</lp1:getcontentlength>
<lp1:getlastmodified>Sat, 26 Dec 2026 10:00:01 GMT</lp1:getlastmodified></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat>
</D:response>
</D:multistatus>
)";

// Three prefixes, D, ns0 and lp1, are bound to DAV: here, and the values asked for sit under lp1
// while the envelope uses D. The first response names getcontentlength in its 404 propstat, so the
// item must come back without a length rather than with zero. The hrefs stay as sent, with %20
// undecoded, because parseMultistatus leaves them raw.
TEST(DavMultistatus, ApachePrefixesAreReadByNamespace) {
    std::string error;
    const auto items = parseMultistatus(bytes(kApache), error);
    ASSERT_TRUE(items) << error;
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].href, "/dav/");
    EXPECT_EQ((*items)[0].resourceType, 1);
    EXPECT_FALSE((*items)[0].contentLength);
    // Times are milliseconds since 1970 in UTC: 10:00:00 GMT on that day is 1798279200 seconds,
    // and the second entry, one second later, ends in 201000.
    EXPECT_EQ((*items)[0].modified, 1798279200000LL);
    EXPECT_EQ((*items)[1].href, "/dav/my%20file.txt");
    EXPECT_EQ((*items)[1].resourceType, 0);
    EXPECT_EQ((*items)[1].contentLength, 1234);
    EXPECT_EQ((*items)[1].modified, 1798279201000LL);
}

// An answer arrives from the network in pieces of arbitrary size, so a tag, an escape or a text
// may be cut at any byte. The document is the Apache sample with its closing tag cut off, a third
// response added and the end tag put back. That response's href is half CDATA and half text with
// an escaped ampersand, so its pieces must be joined before the href is taken.
TEST(DavMultistatus, PartsOfAnyLengthReadAsTheWhole) {
    const std::string doc = kApache.substr(0, kApache.find("</D:multistatus>")) +
                            "<D:response><D:href><![CDATA[/dav/c]]>&amp;d.txt</D:href><D:propstat><D:prop>"
                            "<D:getcontentlength>3</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                            "</D:propstat></D:response></D:multistatus>";
    // One byte at a time cuts inside each token, seven gives uneven cuts, and the full size is the
    // single-call case. The last piece may be shorter than the step, which substr allows for.
    for (const std::size_t part : {std::size_t{1}, std::size_t{7}, doc.size()}) {
        // Each size needs a fresh reader, since a reader gathers state from feed to feed until
        // finish. With true it also decodes hrefs, which is why %20 reads as a blank below while
        // parseMultistatus keeps it in the first test.
        MultistatusReader reader(true);
        for (std::size_t at = 0; at < doc.size(); at += part)
            ASSERT_TRUE(reader.feed(bytes(doc.substr(at, part)))) << part;
        std::string error;
        const auto items = reader.finish(error);
        ASSERT_TRUE(items) << error;
        ASSERT_EQ(items->size(), 3u);
        EXPECT_EQ((*items)[1].href, "/dav/my file.txt");  // normalised for a listing
        EXPECT_EQ((*items)[2].href, "/dav/c&d.txt");
        EXPECT_EQ((*items)[2].contentLength, 3);
    }
}

TEST(DavMultistatus, PrefixesMeanNothingWithoutTheirNamespace) {
    // "D:" bound to another namespace is not DAV:, and a default namespace of DAV: is.
    const std::string doc = R"(<multistatus xmlns="DAV:" xmlns:D="urn:other">
<response><href>/a</href><propstat><prop><D:resourcetype><collection/></D:resourcetype>
<D:getcontentlength>9</D:getcontentlength><getcontentlength>5</getcontentlength></prop>
<status>HTTP/1.1 200 OK</status></propstat></response>
<D:response><D:href>/not-dav</D:href></D:response>
</multistatus>)";
    std::string error;
    const auto items = parseMultistatus(bytes(doc), error);
    ASSERT_TRUE(items) << error;
    // The second response has the D prefix, which is bound to urn:other here, so it does not count
    // as an entry.
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].href, "/a");
    // The collection element itself is in DAV:, but its parent resourcetype is not, so it must not
    // turn the entry into a folder. By the same rule the length is 5 and not the 9 that comes
    // before it.
    EXPECT_EQ((*items)[0].resourceType, 0);
    EXPECT_EQ((*items)[0].contentLength, 5);
}

// Three ways to fail, with different outcomes. A 404 on the response itself drops /gone, and /x is
// dropped because its single propstat is a 403. The entry /y succeeded but carries unreadable
// values, so it stays and merely lacks them.
TEST(DavMultistatus, OnlySuccessfulPropstatsCount) {
    const std::string doc = R"(<D:multistatus xmlns:D="DAV:">
<D:response><D:href>/gone</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>
<D:response><D:href>/x</D:href><D:propstat><D:prop><D:getcontentlength>7</D:getcontentlength></D:prop>
<D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat></D:response>
<D:response><D:href>/y</D:href><D:propstat><D:prop><D:getcontentlength>x7</D:getcontentlength>
<D:getlastmodified>not a date</D:getlastmodified></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
</D:multistatus>)";
    std::string error;
    const auto items = parseMultistatus(bytes(doc), error);
    ASSERT_TRUE(items) << error;
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].href, "/y");
    // "x7" must not be read as 7 or as 0: a value that does not parse leaves the field empty, and
    // the same goes for the date.
    EXPECT_FALSE((*items)[0].contentLength);
    EXPECT_FALSE((*items)[0].modified);
}

// The file really exists and is readable, so a parser that resolved the entity would succeed and
// its text would show up. The four declarations cover a general entity, a parameter entity, an
// external subset and a network address. The third never defines e, yet the expected message is
// the same, so the declaration is what gets refused and not the reference to it.
TEST(DavMultistatus, AnExternalEntityIsNeverLoaded) {
    bhtest::TempDir dir;
    const std::string secret = dir.sub("secret.txt");
    bhtest::writeFile(secret, "TOPSECRET-4711");
    for (const std::string& decl :
         {"<!DOCTYPE m [<!ENTITY e SYSTEM \"file://" + secret + "\">]>",
          "<!DOCTYPE m [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]>",
          "<!DOCTYPE m SYSTEM \"file://" + secret + "\">",
          std::string("<!DOCTYPE m [<!ENTITY e SYSTEM \"http://127.0.0.1:9/x\">]>")}) {
        const std::string doc = "<?xml version=\"1.0\"?>\n" + decl +
                                "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/&e;</D:href>"
                                "<D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                                "</D:response></D:multistatus>";
        std::string error;
        const auto items = parseMultistatus(bytes(doc), error);
        EXPECT_FALSE(items) << decl;
        EXPECT_EQ(error, "The folder listing carries a document type declaration") << decl;
        EXPECT_EQ(error.find("TOPSECRET"), std::string::npos);
    }
}

// The entity a holds ten characters and each of the nine from b to j refers ten times to the one
// before, so j would expand to 10^10 characters from a document of well under a thousand. The
// refusal has to come before any such expansion.
TEST(DavMultistatus, EntityAmplificationIsRefused) {
    std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c) {
        doc += std::string("<!ENTITY ") + c + " \"";
        // For c = 'b' this writes &a; ten times, for 'c' it writes &b; ten times, and so on.
        for (int i = 0; i < 10; ++i) doc += std::string("&") + static_cast<char>(c - 1) + ";";
        doc += "\">";
    }
    doc += "]><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&j;</D:href></D:response></D:multistatus>";
    std::string error;
    EXPECT_FALSE(parseMultistatus(bytes(doc), error));
}

// The rows are empty input, a cut tag, an unclosed root, the right name in no namespace, the right
// name in a foreign one, another document type and an undefined entity. Each must also leave an
// error text for the user.
TEST(DavMultistatus, WhatIsNotAMultistatusIsRefused) {
    const char* docs[] = {"", "<", "<D:multistatus xmlns:D=\"DAV:\">", "<multistatus/>",
                          "<x:multistatus xmlns:x=\"urn:x\"/>", "<html><body>hi</body></html>",
                          "<D:multistatus xmlns:D=\"DAV:\"><D:href>&undefined;</D:href></D:multistatus>"};
    for (const char* d : docs) {
        std::string error;
        EXPECT_FALSE(parseMultistatus(bytes(d), error)) << d;
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // One byte over the limit. Blanks alone would fail as XML too, so the exact message shows that
    // the size is what stopped it.
    const std::string big(kMaxMultistatusBytes + 1, ' ');
    EXPECT_FALSE(parseMultistatus(bytes(big), error));
    EXPECT_EQ(error, "The folder listing is too large");
}

// A bad href costs its own entry and not the whole listing. The climbs are tried plain and as
// %2e%2e, which shows that the check works on the decoded form, and %00 would put a NUL into the
// name.
TEST(DavMultistatus, TheListingLeavesOutHrefsThatClimb) {
    const std::string doc = R"(<D:multistatus xmlns:D="DAV:">
<D:response><D:href>/dav/ok.txt</D:href><D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/dav/../../etc/passwd</D:href><D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/dav/%2e%2e/%2e%2e/x</D:href><D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/dav/a%00.txt</D:href><D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
</D:multistatus>)";
    std::string error;
    const auto listing = listingFromMultistatus(bytes(doc), error);
    ASSERT_TRUE(listing) << error;
    ASSERT_EQ(listing->items.size(), 1u);
    EXPECT_EQ(listing->items[0].href, "/dav/ok.txt");
}

// The fuzz target's seeds: ok-* parse, bad-* are refused; under the sanitizers no input reads
// or leaks outside what it was given.
TEST(DavMultistatus, CorpusDecodesAsItsNamesSay) {
    // Directory order is unspecified, so the files are sorted to keep failures in a stable order.
    // The minimum count stops an empty or misplaced folder from passing without a single check.
    const std::filesystem::path dir = std::filesystem::path(BH_TEST_FIXTURES) / "webdav" / "corpus";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 6u);
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        const std::string body = bhtest::readFile(f.string());
        std::string error;
        const auto listing = listingFromMultistatus(bytes(body), error);
        // The comparison works both ways: a file named ok-* must parse, and a file with another
        // name must be refused. The cuts that follow are 1 + size/64 bytes apart, so a 640-byte
        // file is cut every 11 bytes and no file takes more than 64 extra runs.
        EXPECT_EQ(listing.has_value(), name.rfind("ok-", 0) == 0) << name << ": " << error;
        // Every cut of a good answer is handled (refused or read), never read past its end.
        for (std::size_t cutAt = 0; cutAt < body.size(); cutAt += 1 + body.size() / 64)
            (void)listingFromMultistatus(bytes(body.substr(0, cutAt)), error);
    }
}

}  // namespace
