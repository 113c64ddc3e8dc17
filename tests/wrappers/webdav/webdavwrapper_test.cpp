// The WebDAV wrapper through the facade against small loopback servers of the test: the
// registry, the shared session, answers that try to climb out of the root or load entities,
// no credentials before a challenge, time-outs, cancel, and the reports of several deletions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/PathSafety.hpp"
#include "core/TlsTrust.hpp"
#include "core/UploadTempName.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"
#include "tests/wrappers/webdav/DavTestSupport.hpp"

namespace {

using namespace davtest;
using bh::webdav::DavLimits;
using bh::webdav::DavSession;

// The hrefs go in verbatim, without escaping or checks, so a test can send hostile ones. Each
// entry is described as a file of 5 bytes, even the one for the listed folder itself.
std::string multistatus(const std::vector<std::string>& hrefs) {
    std::string doc = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    for (const auto& h : hrefs)
        doc += "<D:response><D:href>" + h +
               "</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>5</D:getcontentlength></D:prop>"
               "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    return doc + "</D:multistatus>";
}

// Makes a handler that gives the same 207 to any request. The texts are captured by value because
// the handler runs later, on the server's side, when the arguments are gone. Each extra header
// must bring its own line end.
HttpFixture::Answer propfindAnswer(std::string body, std::string extraHeaders = "") {
    return [body, extraHeaders](int fd, const HttpFixture::Request&) {
        return sendText(fd, HttpFixture::response(207, "Multi-Status", body,
                                                  "Content-Type: application/xml\r\n" + extraHeaders));
    };
}

// Shorter limits for the tests that wait for them, restored afterwards.
class LimitsGuard {
public:
    // The limits are static and so shared by all sessions. The old values are taken in the
    // initialiser, before the new ones are set, and the destructor puts them back even when a
    // failed ASSERT leaves the test early.
    explicit LimitsGuard(DavLimits l) : old_(DavSession::limits()) { DavSession::setLimits(l); }
    ~LimitsGuard() { DavSession::setLimits(old_); }

private:
    DavLimits old_;
};

// No server is needed, as none of these calls waits for an answer. Both wrappers are made from one
// connection record, and the session is kept there, so the second finds the one that exists.
TEST(WebDavWrapper, TheFacadeMakesItAndItsConnectionKeepsOneSession) {
    Layout layout;
    auto info = davServer("http://127.0.0.1:9/dav", "saved", "savedpw");
    // The temporary keys take precedence over the saved login. The blank password checks that "set
    // but empty" is told apart from "not set": it must not fall back to the saved one.
    info->setValue("typed", "SMB_TEMP_LOGIN_NAME_KEY");
    info->setValue("", "SMB_TEMP_LOGIN_PASSWD_KEY");
    auto a = bh::WrapperPorxy::initWithServerInfo(info);
    auto b = bh::WrapperPorxy::initWithServerInfo(info);
    auto* wa = dynamic_cast<bh::WebDavWrapper*>(a->wrapper().get());
    auto* wb = dynamic_cast<bh::WebDavWrapper*>(b->wrapper().get());
    ASSERT_TRUE(wa && wb);
    EXPECT_EQ(wa->session(), wb->session());
    EXPECT_EQ(wa->session()->rootURL(), "http://127.0.0.1:9/dav");
    EXPECT_EQ(wa->session()->user(), "typed");  // the temporary login wins, even an empty one
    EXPECT_EQ(wa->session()->password(), "");
    const auto root = bh::WrapperPorxy::rootFolderForServerInfo(info);
    EXPECT_EQ(root->path, "/");
    EXPECT_EQ(root->name, "/");

    info->setDavSession(nullptr);  // as the login prompt does
    // With the stored session gone, the next wrapper made from the same record gets a new one,
    // while the first wrapper keeps the session it already had.
    auto c = bh::WrapperPorxy::initWithServerInfo(info);
    auto* wc = dynamic_cast<bh::WebDavWrapper*>(c->wrapper().get());
    ASSERT_TRUE(wc);
    EXPECT_NE(wc->session(), wa->session());
}

// The check runs at two levels: the listing must drop what climbs, and the facade must refuse a
// climbing record even if one got past the listing.
TEST(WebDavWrapper, HostileHrefsNeverBecomeRecordsOutsideTheRoot) {
    Layout layout;
    HttpFixture server(propfindAnswer(multistatus({"/dav/", "/dav/../../etc/passwd", "/dav/%2e%2e/%2e%2e/x.txt",
                                                   "/dav/a%2F..%2F..%2Fb.txt", "http://127.0.0.1:1/../x",
                                                   "/dav/nul%00.txt", "/dav/fine.txt", "/dav/sub/%2E%2E/y"})));
    auto info = davServer(server.url(), "", "");
    const auto listed = list(info, "/");
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->list) << listed->error->localizedDescription();
    // Of the eight hrefs, /dav/ is the listed folder itself and is left out, six climb or hold a
    // NUL, and fine.txt remains.
    ASSERT_EQ(listed->list->size(), 1u);
    const auto& m = listed->list->front();
    EXPECT_EQ(m->path, "/fine.txt");
    EXPECT_EQ(m->name, "fine.txt");
    EXPECT_EQ(m->fileSizeInBytes, 5);
    const std::string root = bh::WrapperPorxy::cacheRootFolderWithServerInfo(info);
    // The cache location is the connection's cache root plus the record path, so a path that
    // climbed would put the local file outside that root.
    EXPECT_EQ(m->localPath, root + "/fine.txt");

    // A record that a server could still make up is refused by the facade before any request.
    const auto climbing = record("/../../../../tmp/evil.txt", false, 5);
    const auto got = download(info, climbing, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->path);
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->code, bh::kWrapperProxyUnsafePath);
    // Here the target folder is given by the caller, so the record's name matters as well as its
    // path. Both are ".." at the end, and the download must be refused with the same code.
    const auto named = record("/x/..", false, 5);
    named->name = "..";
    const auto saved = download(info, named, layout.dir.sub("out"));
    ASSERT_TRUE(saved && saved->error);
    EXPECT_EQ(saved->error->code, bh::kWrapperProxyUnsafePath);
    // A download would show up as a GET, so its absence proves that both refusals came before the
    // network.
    for (const auto& r : server.requests()) EXPECT_EQ(r.method, "PROPFIND");
}

// The parser's refusal has to travel through the session and the facade to the caller as an error
// of the WebDAV domain with its text unchanged, and not as an empty folder.
TEST(WebDavWrapper, AnAnswerWithAnEntityFailsTheListingAndLoadsNothing) {
    Layout layout;
    const std::string secret = layout.dir.sub("secret.txt");
    bhtest::writeFile(secret, "TOPSECRET-0815");
    HttpFixture server(propfindAnswer("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e SYSTEM \"file://" + secret +
                                      "\">]><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/&e;</D:href>"
                                      "<D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                                      "</D:response></D:multistatus>"));
    auto info = davServer(server.url(), "", "");
    const auto listed = list(info, "/");
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->list);
    ASSERT_TRUE(listed->error);
    EXPECT_EQ(listed->error->domain, "WebDAV");
    EXPECT_EQ(listed->error->description, "The folder listing carries a document type declaration");
}

// The first request must go out bare even though a login is saved, because the server may not want
// one. The login follows in the repeat that answers the 401.
TEST(WebDavWrapper, CredentialsGoOnlyInAnswerToAChallengeAndNeverToTheLog) {
    Layout layout;
    // The capture has to exist before the first request, or early log lines would be missed.
    platform::log::Capture log;
    HttpFixture server([](int fd, const HttpFixture::Request& r) {
        if (!r.headers.count("authorization"))
            return sendText(fd, HttpFixture::response(401, "Unauthorized", "no",
                                                      "WWW-Authenticate: Basic realm=\"t\"\r\n"));
        return propfindAnswer(multistatus({"/dav/", "/dav/a.txt"}))(fd, r);
    });
    auto info = davServer(server.url(), "u", "pw-SECRET-42");
    const auto listed = list(info, "/");
    ASSERT_TRUE(listed && listed->list);
    EXPECT_EQ(listed->list->size(), 1u);
    const auto seen = server.requests();
    // Exactly two: the bare request and its repeat. A third would mean that the challenge was
    // answered twice or the listing asked for again.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "PROPFIND");
    EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
    EXPECT_EQ(seen[0].headers.at("depth"), "1");
    EXPECT_NE(seen[0].body.find("getlastmodified"), std::string::npos);
    EXPECT_EQ(seen[1].headers.at("authorization").rfind("Basic ", 0), 0u);
    EXPECT_EQ(seen[0].target, "/dav/");
    EXPECT_FALSE(log.contains("pw-SECRET-42"));
    // Basic sends the password in base64, which a search for the plain password would not find.
    // Looking for the header name covers that form too.
    EXPECT_FALSE(log.contains("Authorization"));
}

TEST(WebDavWrapper, TheConnectTimeOutIsThirtySecondsAndApplies) {
    // The default is read before the guard below shortens it.
    EXPECT_EQ(DavSession::limits().connectTimeout, std::chrono::milliseconds(30000));
    Layout layout;
    // A listener that never accepts, its queue full: connection attempts get no answer.
    const int fd = listenLoopback(0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, so that the attempts which cannot complete do not hold up the test itself.
        // Their result is ignored for the same reason: all they have to do is take up the queue.
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(portOf(fd)));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers.push_back(c);
    }
    // The first limit is for connecting, the second for a stalled transfer. The second is left at
    // a minute, so an end within ten seconds can only come from the first.
    LimitsGuard limits({std::chrono::milliseconds(1000), std::chrono::milliseconds(60000)});
    auto info = davServer("http://127.0.0.1:" + std::to_string(portOf(fd)) + "/dav", "", "");
    const auto start = std::chrono::steady_clock::now();
    const auto listed = list(info, "/");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(listed && listed->error);
    EXPECT_EQ(listed->error->code, 28);  // CURLE_OPERATION_TIMEDOUT
    // A wide margin over the one second, to allow for a busy machine, and still far below the
    // default of thirty.
    EXPECT_LT(took, std::chrono::seconds(10));
    for (int c : fillers) ::close(c);
    ::close(fd);
}

TEST(WebDavWrapper, AStalledAnswerEndsWithATimeOut) {
    Layout layout;
    // Declared before the server, whose handler refers to it, and so destroyed after it. It is
    // atomic because the handler and the test run on different threads.
    std::atomic<bool> release{false};
    HttpFixture server([&](int fd, const HttpFixture::Request&) {
        sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes");
        // Keeps the connection open and silent for up to 20 seconds (400 waits of 50 ms), or until
        // the test lets it go. The header promised 100000 bytes and 11 were sent.
        for (int i = 0; i < 400 && !release; ++i) std::this_thread::sleep_for(50ms);
        return false;
    });
    // libcurl measures the speed over the last few seconds, so the end comes some seconds later.
    LimitsGuard limits({std::chrono::milliseconds(30000), std::chrono::milliseconds(1000)});
    auto info = davServer(server.url(), "", "");
    const auto start = std::chrono::steady_clock::now();
    const auto got = download(info, record("/big.bin", false, 100000), layout.dir.path());
    release = true;
    // Fifteen seconds is less than the twenty for which the server holds on, so the end must come
    // from the client's time-out and not from a closed connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->path);
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->code, 28);
    EXPECT_EQ(bhtest::readFile(layout.dir.sub("big.bin")), "first bytes");  // the partial file stays
}

// One server gives each method its own status, so the checks below can tell an HTTP failure from a
// transport one by the code: 404, 405 and 207 here, where the time-outs give a libcurl code.
TEST(WebDavWrapper, ErrorPagesAreNotWrittenAndStatusesAreTheErrors) {
    Layout layout;
    HttpFixture server([](int fd, const HttpFixture::Request& r) {
        if (r.method == "GET") return sendText(fd, HttpFixture::response(404, "Not Found", "<html>gone</html>"));
        if (r.method == "MKCOL") return sendText(fd, HttpFixture::response(405, "Method Not Allowed", ""));
        if (r.method == "DELETE" && r.target == "/dav/missing.txt")
            return sendText(fd, HttpFixture::response(404, "Not Found", ""));
        if (r.method == "DELETE") return sendText(fd, HttpFixture::response(204, "No Content", ""));
        if (r.method == "MOVE") return sendText(fd, HttpFixture::response(201, "Created", ""));
        // A 207 lies in the 2xx range but, for a COPY, reports on members one by one, so it must
        // count as a failure and not as done.
        if (r.method == "COPY")  // a member could not be copied
            return sendText(fd, HttpFixture::response(207, "Multi-Status", multistatus({"/dav/x"})));
        return sendText(fd, HttpFixture::response(500, "Internal Server Error", ""));
    });
    auto info = davServer(server.url(), "", "");

    const auto got = download(info, record("/gone.txt", false, 17), layout.dir.path());
    ASSERT_TRUE(got && got->error);
    EXPECT_EQ(got->error->code, 404);
    EXPECT_EQ(got->error->description, "HTTP 404 Not Found");
    // The body of the 404 must not end up in the local file as if it were the content.
    EXPECT_EQ(bhtest::readFile(layout.dir.sub("gone.txt")), "");

    const auto copied = pairOp(info, PairOp::Copy, record("/x/", true), record("/y/", true));
    ASSERT_TRUE(copied && *copied);
    EXPECT_EQ((*copied)->code, 207);
    // The second record is the folder to copy into, so the destination is that folder plus the
    // name of the source, /y/x and not /y.
    EXPECT_EQ(server.requests().back().headers.at("destination"), server.url() + "/y/x");
    EXPECT_EQ(server.requests().back().headers.at("overwrite"), "T");

    // A folder record without a path stands for the root.
    auto rootless = std::make_shared<bh::BHMetadata>();
    rootless->isDir = true;
    const auto moved = pairOp(info, PairOp::Move, record("/a b/c#.txt", false), rootless);
    ASSERT_TRUE(moved);
    // The outer optional says that the operation reported at all, the inner one holds the error.
    // An empty inner one is success.
    EXPECT_FALSE(*moved);
    // Both the request line and the Destination header must be escaped. A bare # would cut the
    // name to "c".
    EXPECT_EQ(server.requests().back().target, "/dav/a%20b/c%23.txt");
    EXPECT_EQ(server.requests().back().headers.at("destination"), server.url() + "/c%23.txt");

    // Two deletions, the first refused: one report, after the second, with the list and the first error.
    auto recorder = std::make_shared<Recorder>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info, recorder);
    // The refusal of the first must not keep the second from being tried, and the error of the
    // first must survive the success of the second.
    proxy->deleteWithMetadata({record("/missing.txt", false), record("/there.txt", false)});
    const auto deleted = recorder->deleted.wait();
    ASSERT_TRUE(deleted);
    ASSERT_TRUE(deleted->first);
    EXPECT_EQ(deleted->first->size(), 2u);
    ASSERT_TRUE(deleted->second);
    EXPECT_EQ(deleted->second->code, 404);
    // Leaves time for a second report to arrive, so that the count of one means something.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder->deleted.sets(), 1);

    // The synchronous folder creation posts its start to the main queue, which this thread runs.
    auto wrapper = proxy->wrapper();
    // -1 means still running, so that 0 can stand for a call that returned false.
    std::atomic<int> result{-1};
    // The call blocks until the main queue has run its start. Made on this thread, it would wait
    // for a queue that nobody is running.
    std::thread caller([&] {
        bh::OptionalError e;
        result = wrapper->createFolderSync(record("/new/", true), e) ? 1 : 0;
    });
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return result.load() >= 0; }, kWait));
    caller.join();
    EXPECT_EQ(result.load(), 0);
    // The failure comes out twice, as the return value above and through the delegate here.
    const auto created = recorder->created.wait();
    ASSERT_TRUE(created && created->second);
    EXPECT_EQ(created->second->code, 405);
}

TEST(WebDavWrapper, AFolderDownloadReportsNothingAndACancelledFacadeGetsNoHandler) {
    Layout layout;
    HttpFixture server(propfindAnswer(multistatus({"/dav/", "/dav/a.txt"})));
    auto info = davServer(server.url(), "", "");
    auto recorder = std::make_shared<Recorder>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info, recorder);
    // A folder cannot be fetched with a GET, so this starts nothing. The request counts below,
    // where one listing makes up the whole total, and the missing local file at the end are what
    // show it.
    proxy->wrapper()->startDownload(record("/folder/", true), layout.dir.sub("f"));

    auto slot = std::make_shared<Slot<int>>();
    auto other = bh::WrapperPorxy::initWithServerInfo(info);
    other->contentsOfDirectoryAtPath(record("/", true), [slot](const auto&, const auto&) { slot->set(1); });
    // The cancel follows at once, most likely before the answer is in, so the handler must be cut
    // off by the facade and not by luck in timing.
    other->cancel();
    // The request already enqueued still runs; nothing reaches the cancelled caller.
    for (int i = 0; i < 100 && server.requests().empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.requests().size(), 1u);
    // The wait is expected to run out: the listing was answered, but its result must not reach the
    // handler.
    EXPECT_FALSE(slot->wait(500ms));
    // Requests made after the cancel are not started.
    other->wrapper()->contentsOfDirectoryAtPath(record("/", true));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.requests().size(), 1u);
    struct stat st {};
    EXPECT_NE(::stat(layout.dir.sub("f").c_str(), &st), 0);
}

// The two servers differ in one response header, and that header alone has to decide.
TEST(WebDavWrapper, SharePointIsLearntFromTheAnswerOnly) {
    Layout layout;
    HttpFixture sp(propfindAnswer(multistatus({"/dav/"}), "SPRequestGuid: 1234\r\n"));
    HttpFixture plain(propfindAnswer(multistatus({"/dav/"})));
    auto a = davServer(sp.url(), "", "", "sp");
    auto b = davServer(plain.url(), "", "", "plain");
    // Set beforehand, so the check below shows that a plain answer does not change the value.
    b->setValue("NO", "DAV_IS_SHAIREPOINT_SERVER");
    // The lists are empty in both cases. What counts is that the answer, with its headers, has
    // arrived before the values are read.
    ASSERT_TRUE(list(a, "/"));
    ASSERT_TRUE(list(b, "/"));
    EXPECT_EQ(a->valueForKey("DAV_IS_SHAIREPOINT_SERVER"), "YES");
    EXPECT_EQ(b->valueForKey("DAV_IS_SHAIREPOINT_SERVER"), "NO");
    EXPECT_FALSE(a->supportMediaStream());
}

}  // namespace

namespace {

// A delegate that keeps what the search and the stream address report.
class SearchRecorder : public bh::WrapperPorxyDelegate {
public:
    // Claims each optional callback, so nothing is held back because the delegate does not take
    // part.
    bool respondsToCallback(bh::WrapperCallback) const override { return true; }
    // Each report becomes one string of the state and the names, such as "0:inner-report.txt;", so
    // order, state and grouping can be compared in one go.
    void didLoadSearchWithContents(const bh::MetadataList& contents, std::int32_t state,
                                   const bh::OptionalError&) override {
        std::lock_guard lock(mutex);
        std::string names;
        for (const auto& m : contents) names += m->name + ";";
        reports.push_back(std::to_string(state) + ":" + names);
    }
    void didLoadStreamableURL(const std::optional<std::string>& url, const std::optional<std::string>&,
                              const bh::OptionalError&) override {
        std::lock_guard lock(mutex);
        streamURL = url;
    }
    // Returns a copy made under the lock, so the waiting loop can look at the reports while others
    // are still being added.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return reports;
    }
    // Guards both fields below. It is public because the test locks it to read the stream address.
    std::mutex mutex;
    std::vector<std::string> reports;
    std::optional<std::string> streamURL;
};

// Writes the answer for one folder, with the folder itself first, as servers do. Member hrefs are
// plain joins, so self must end in a slash, and folder names bring their own.
std::string folderAnswer(const std::string& self, const std::vector<std::pair<std::string, bool>>& members) {
    std::string doc = "<D:multistatus xmlns:D=\"DAV:\">";
    const auto one = [&](const std::string& href, bool dir) {
        doc += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
               (dir ? "<D:collection/>" : "") + "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status>" +
               "</D:propstat></D:response>";
    };
    one(self, true);
    for (const auto& [name, dir] : members) one(self + name, dir);
    return doc + "</D:multistatus>";
}

TEST(WebDavWrapper, SearchWalksTheFolderThenTheRootAndSkipsTheNamedFolders) {
    Layout layout;
    // A small tree in which each folder holds a file that matches the term. A folder entered by
    // mistake would therefore show up as an extra name in a report.
    HttpFixture server([](int fd, const HttpFixture::Request& r) {
        std::string body;
        if (r.target == "/dav/") body = folderAnswer("/dav/", {{"docs/", true}, {"Report.txt", false}, {"pics.bundle/", true}});
        if (r.target == "/dav/docs/") body = folderAnswer("/dav/docs/", {{"inner-report.txt", false}, {"Library/", true}});
        if (r.target == "/dav/docs/Library/") body = folderAnswer("/dav/docs/Library/", {{"hidden-report.txt", false}});
        if (r.target == "/dav/pics.bundle/") body = folderAnswer("/dav/pics.bundle/", {{"bundle-report.txt", false}});
        if (body.empty()) return sendText(fd, HttpFixture::response(404, "Not Found", ""));
        return sendText(fd, HttpFixture::response(207, "Multi-Status", body));
    });
    auto info = davServer(server.url(), "", "");
    auto recorder = std::make_shared<SearchRecorder>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info, recorder);
    auto* wrapper = dynamic_cast<bh::WebDavWrapper*>(proxy->wrapper().get());
    ASSERT_TRUE(wrapper);

    // An empty term must give no report. It would appear as a further entry in the exact
    // comparison below.
    proxy->searchContentsWithPath(record("/docs/", true), "");
    // The term is in capitals and the names are not, so the match has to ignore case.
    proxy->searchContentsWithPath(record("/docs/", true), "REPORT");
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return recorder->snapshot().size() >= 2; }, kWait));
    // The loop above ends with the second report. This extra time lets a surplus one arrive and
    // spoil the comparison.
    platform::dispatch::pumpFor(100ms);
    // "Library" is never entered, the start folder not twice, a folder with an extension only on a
    // server that is not a Darwin one (no OS type known here: not entered).
    EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{"0:inner-report.txt;", "1:Report.txt;"}));

    // These calls come after the search because the wrapper still knows where it started, which is
    // what rules out /docs/.
    EXPECT_FALSE(wrapper->shouldSearchDir("/a/Library/"));
    EXPECT_FALSE(wrapper->shouldSearchDir("/ect"));
    EXPECT_FALSE(wrapper->shouldSearchDir("/docs/"));  // where the search started
    EXPECT_TRUE(wrapper->shouldSearchDir("/etc"));
    EXPECT_FALSE(wrapper->shouldSearchDir("/x.bundle"));
    // The wrapper reads the type from the connection record at each call, so a change made after
    // its construction takes effect. Unknown and Darwin both keep such a folder closed, Linux
    // opens it.
    info->setValue("Linux", "SMB_SERVER_OS_TYPE");
    EXPECT_TRUE(wrapper->shouldSearchDir("/x.bundle"));
    info->setValue("Darwin 22", "SMB_SERVER_OS_TYPE");
    EXPECT_FALSE(wrapper->shouldSearchDir("/x.bundle"));
}

// Without a login a player can fetch the file from the server directly. With one, the address
// would have to carry the login, so the local stream server is named instead.
TEST(WebDavWrapper, TheStreamAddressNamesTheServerOrTheLocalStreamServer) {
    Layout layout;
    HttpFixture server(propfindAnswer(multistatus({"/dav/"})));
    auto open = davServer(server.url("/my%20dav"), "", "");
    auto recorder = std::make_shared<SearchRecorder>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(open, recorder);
    proxy->wrapper()->loadStreamableURLForFile(record("/a b.mp4", false));
    // Read without waiting: with no login, the report is made before the call returns. The escaped
    // blank in the address must not be escaped a second time to %2520.
    EXPECT_EQ(recorder->streamURL, "http://127.0.0.1:" + std::to_string(server.port()) + "/my%20dav/a%20b.mp4");

    auto locked = davServer(server.url("/dav"), "u", "secret", "locked");
    auto recorder2 = std::make_shared<SearchRecorder>();
    auto proxy2 = bh::WrapperPorxy::initWithServerInfo(locked, recorder2);
    proxy2->wrapper()->loadStreamableURLForFile(record("/a b.mp4", false));
    // This report comes later by way of the main queue, which has to be run here for it to arrive.
    EXPECT_TRUE(platform::dispatch::runUntil(
        [&] {
            std::lock_guard lock(recorder2->mutex);
            return recorder2->streamURL.has_value();
        },
        kWait));
    // Held to the end of the test, as the field is shared with the delegate's callback.
    std::lock_guard lock(recorder2->mutex);
    const std::string url = recorder2->streamURL.value_or("");
    EXPECT_EQ(url.rfind("http://", 0), 0u);
    EXPECT_NE(url.find(":25895/dav/a%20b.mp4"), std::string::npos) << url;
    EXPECT_EQ(url.find("secret"), std::string::npos);
}

// The blocking form waits for a start that is posted to the main queue, so it needs its own thread
// while this one runs the queue.
TEST(WebDavWrapper, TheSynchronousDownloadStartsOnTheMainQueueAndWaits) {
    Layout layout;
    HttpFixture server([](int fd, const HttpFixture::Request& r) {
        if (r.method == "GET" && r.target == "/dav/f.txt")
            return sendText(fd, HttpFixture::response(200, "OK", "synchronous body"));
        return sendText(fd, HttpFixture::response(404, "Not Found", ""));
    });
    auto info = davServer(server.url(), "", "");
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    auto wrapper = proxy->wrapper();
    // Both start at -1 for "not finished". The second is written last, so waiting for it alone
    // covers both.
    std::atomic<int> ok{-1}, missing{-1};
    std::thread caller([&] {
        bh::OptionalError e;
        ok = wrapper->startDownloadSync(record("/f.txt", false, 16), layout.dir.sub("f.txt"), e) ? 1 : 0;
        // Run after a success on the same wrapper, so a result left over from the first download
        // would be noticed.
        missing = wrapper->startDownloadSync(record("/nope.txt", false, 1), layout.dir.sub("nope.txt"), e) ? 1 : 0;
    });
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return missing.load() >= 0; }, kWait));
    caller.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(bhtest::readFile(layout.dir.sub("f.txt")), "synchronous body");
}

}  // namespace

namespace {

// The size a scripted server reports for an uploaded temporary file.
std::string statAnswer(const std::string& href, long long size) {
    // The href is the request's own target sent back, so the entry is that of the file asked
    // about.
    const std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + href +
                             "</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>" +
                             std::to_string(size) +
                             "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                             "</D:response></D:multistatus>";
    return HttpFixture::response(207, "Multi-Status", body, "Content-Type: application/xml\r\n");
}

bool isTempTarget(const std::string& target) {
    // An example of the form is ".up%20load.bin." plus a changing part plus ".part": a leading
    // dot, the escaped target name, and the ending. The last test gets the bare name, with the
    // folder cut off.
    return target.starts_with("/dav/in/.up%20load.bin.") && target.ends_with(".part") &&
           bh::UploadTempName::isTemporary(target.substr(std::string("/dav/in/").size()));
}

// Writing to a temporary name means that a broken upload never damages an existing target: the
// target changes with the final MOVE, after the size on the server has been checked.
TEST(WebDavWrapper, AnUploadGoesToATemporaryNameIsSizeCheckedAndMovedOverTheTarget) {
    Layout layout;
    std::string body(300000, '\0');
    // The second term keeps the pattern from repeating: byte 0 is 0 and byte 256, where i * 7
    // wraps to the same value, is 1. A resent body that is shifted or starts in the middle would
    // thus differ.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
    const std::string local = layout.dir.sub("up load.bin");
    bhtest::writeFile(local, body);
    // The challenge comes only after the whole body has been read, so the client must send it again.
    std::atomic<long long> reported{static_cast<long long>(body.size())};
    HttpFixture server([&reported](int fd, const HttpFixture::Request& r) {
        if (!r.headers.count("authorization"))
            return sendText(fd, HttpFixture::response(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"t\"\r\n"));
        // Answers the size check with whatever the test sets, which lets the second half claim a
        // short file without sending one.
        if (r.method == "PROPFIND") return sendText(fd, statAnswer(r.target, reported.load()));
        if (r.method == "DELETE") return sendText(fd, HttpFixture::response(204, "No Content", ""));
        return sendText(fd, HttpFixture::response(201, "Created", ""));
    });
    auto info = davServer(server.url(), "u", "p");
    const auto sent = upload(info, local, "/in/");
    ASSERT_TRUE(sent);
    ASSERT_TRUE(sent->path) << sent->error->localizedDescription();
    EXPECT_EQ(*sent->path, local);
    EXPECT_EQ(sent->lastDone, static_cast<std::int64_t>(body.size()));
    // Requests that were merely challenged are left out, as they are repeated with the login and
    // would blur the order of the steps.
    std::vector<HttpFixture::Request> seen;
    for (const auto& r : server.requests())
        if (r.headers.count("authorization")) seen.push_back(r);
    ASSERT_EQ(seen.size(), 3u);
    // The order is fixed: send, check the size, then move. Moving before the check could replace a
    // good target with a short file.
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_TRUE(isTempTarget(seen[0].target)) << seen[0].target;
    EXPECT_TRUE(seen[0].body == body);
    EXPECT_EQ(seen[1].method, "PROPFIND");
    EXPECT_EQ(seen[1].target, seen[0].target);
    // Depth 0 asks about the file itself, with no members.
    EXPECT_EQ(seen[1].headers["depth"], "0");
    EXPECT_EQ(seen[2].method, "MOVE");
    EXPECT_EQ(seen[2].target, seen[0].target);
    EXPECT_EQ(seen[2].headers["destination"], server.url("/dav/in/up%20load.bin"));
    EXPECT_EQ(seen[2].headers["overwrite"], "T");
    for (const auto& r : server.requests())
        EXPECT_TRUE(r.method != "PUT" || r.body == body);  // the first one too, from a new stream

    // The server holding fewer bytes than were sent: the upload's failure, the temporary file
    // removed before it is reported, nothing moved over the target.
    reported = static_cast<long long>(body.size()) - 1;
    // The server keeps all requests since its start, so this marks where the second upload begins.
    const std::size_t before = server.requests().size();
    const auto shortOne = upload(info, local, "/in/");
    ASSERT_TRUE(shortOne && shortOne->error);
    EXPECT_FALSE(shortOne->path);
    EXPECT_EQ(shortOne->error->domain, "WebDAV");
    EXPECT_EQ(shortOne->error->code, 18);
    // The message names both sizes, so that a user can see how much is missing.
    EXPECT_NE(shortOne->error->localizedDescription().find("299999 of the 300000 bytes"), std::string::npos)
        << shortOne->error->localizedDescription();
    std::vector<std::string> methods;
    std::string putTarget, deleteTarget;
    const auto all = server.requests();
    for (std::size_t i = before; i < all.size(); ++i) {
        if (!all[i].headers.count("authorization")) continue;
        methods.push_back(all[i].method);
        if (all[i].method == "PUT") putTarget = all[i].target;
        if (all[i].method == "DELETE") deleteTarget = all[i].target;
    }
    // DELETE takes the place of MOVE, so the target keeps its old content.
    EXPECT_EQ(methods, (std::vector<std::string>{"PUT", "PROPFIND", "DELETE"}));
    EXPECT_TRUE(isTempTarget(putTarget)) << putTarget;
    EXPECT_EQ(deleteTarget, putTarget);
    // A fresh name for each upload keeps two uploads of one file from writing over each other.
    EXPECT_NE(putTarget, seen[0].target);  // a new temporary name each time

    const std::size_t count = server.requests().size();
    const auto missing = upload(info, layout.dir.sub("not there.bin"), "/in/");
    ASSERT_TRUE(missing && missing->error);
    EXPECT_EQ(missing->error->domain, "BH");
    EXPECT_EQ(missing->error->code, 1002);
    // A missing local file is noticed before anything is sent, so no temporary file is left on the
    // server.
    EXPECT_EQ(server.requests().size(), count);
}

TEST(WebDavWrapper, ATemporaryFileTheServerCouldNotRemoveGoesWithTheNextUpload) {
    Layout layout;
    const std::string local = layout.dir.sub("up load.bin");
    bhtest::writeFile(local, std::string(1000, 'u'));
    // Down: the body arrives, then every connection ends without an answer.
    std::atomic<bool> down{true};
    // PUT is answered even while the server is down, so the temporary file is there when both the
    // size check and its removal fail.
    HttpFixture server([&down](int fd, const HttpFixture::Request& r) {
        if (r.method == "PUT") return sendText(fd, HttpFixture::response(201, "Created", ""));
        if (down) return false;
        if (r.method == "PROPFIND") return sendText(fd, statAnswer(r.target, 1000));
        if (r.method == "DELETE") return sendText(fd, HttpFixture::response(204, "No Content", ""));
        return sendText(fd, HttpFixture::response(201, "Created", ""));
    });
    auto info = davServer(server.url(), "", "");
    const auto failed = upload(info, local, "/in/");
    ASSERT_TRUE(failed && failed->error);
    EXPECT_EQ(failed->error->domain, "WebDAV");
    // (A request on a reused connection that ends unanswered is sent once more on a new one.)
    const auto methodsFrom = [&](std::size_t from) {
        // Runs of one method count as one: PUT, PROPFIND, PROPFIND, DELETE reads as PUT, PROPFIND,
        // DELETE. The comparison so holds whether or not a request was repeated.
        std::vector<std::string> m;
        const auto all = server.requests();
        for (std::size_t i = from; i < all.size(); ++i)
            if (m.empty() || m.back() != all[i].method) m.push_back(all[i].method);
        return m;
    };
    auto seen = server.requests();
    EXPECT_EQ(methodsFrom(0), (std::vector<std::string>{"PUT", "PROPFIND", "DELETE"}));
    const std::string left = seen[0].target;
    // The last attempt was to remove the very file that the PUT made, and it went unanswered.
    EXPECT_EQ(seen.back().target, left);

    down = false;
    const std::size_t before = seen.size();
    const auto sent = upload(info, local, "/in/");
    ASSERT_TRUE(sent && sent->path);
    seen = server.requests();
    // The failed removal has been remembered and comes first, before the new file is sent.
    EXPECT_EQ(methodsFrom(before), (std::vector<std::string>{"DELETE", "PUT", "PROPFIND", "MOVE"}));
    ASSERT_GT(seen.size(), before + 1);
    EXPECT_EQ(seen[before].target, left);
    // The new upload must not reuse the old name, even though the old file has just been removed.
    EXPECT_NE(seen[before + 1].target, left);

    // Removed: the one after that sends no removal.
    const std::size_t after = server.requests().size();
    ASSERT_TRUE(upload(info, local, "/in/"));
    // A removal that succeeded is forgotten, otherwise each later upload would send a needless
    // DELETE.
    EXPECT_EQ(methodsFrom(after), (std::vector<std::string>{"PUT", "PROPFIND", "MOVE"}));
}

// The listing is built by hand and handed to the conversion directly, so no server is needed.
TEST(WebDavWrapper, ListingsNeverShowTemporaryUploadNames) {
    Layout layout;
    auto info = davServer("http://127.0.0.1:1/dav", "", "");
    // Hidden files are switched on, so a missing temporary name was filtered for what it is and
    // not for its leading dot.
    info->setValue("YES", "SMB_SHOW_HIDDEN_FILES");
    bh::WebDavWrapper wrapper(info);
    bh::webdav::DavListing listing;
    const std::string temp = bh::UploadTempName::make("a.txt");
    // ".a.txt.part" has the dot and the ending but not the changing part in between, so it may be
    // a user's own file and must stay visible.
    for (const std::string& name : {std::string("a.txt"), temp, std::string(".a.txt.part"), std::string(".hidden")})
        listing.items.push_back(bh::webdav::DavItem{"/dav/" + name, 0, std::nullopt, 1});
    // A folder is never one of ours, whatever its name.
    const std::string folder = bh::UploadTempName::make("d");
    listing.items.push_back(bh::webdav::DavItem{"/dav/" + folder + "/", 1, std::nullopt, std::nullopt});
    std::vector<std::string> names;
    for (const auto& m : wrapper.recordsOfListing("/", listing)) names.push_back(m->name);
    // The order of the listing is kept, and one entry, the temporary file, is gone.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", ".a.txt.part", ".hidden", folder}));
}

// Setting the paths for a whole listing at once must give the same results as asking for each
// record. The records mix shared folders, a folder, a file inside it, a climbing path and a file
// at the root, so a folder's result carried over to the wrong record would show.
TEST(WebDavWrapper, TheCachePathsOfAListingAreThoseOfTheFacadeOneByOne) {
    Layout layout;
    auto info = davServer("http://127.0.0.1:9/dav", "", "", "paths");
    bh::MetadataList records = {record("/a/b.txt", false), record("/a/c.txt", false), record("/a/d/", true),
                                record("/a/d/e.txt", false), record("/../x.txt", false), record("/f.txt", false)};
    bh::WrapperPorxy::setCachePathsForMetadata(records, info.get());
    for (const auto& m : records) {
        const std::string expected = bh::WrapperPorxy::cachePathForMetadata(m, info);
        EXPECT_EQ(m->localPath, expected) << m->path;
    }
    // A path that climbs gets no local path at all, and the records after it are still handled.
    EXPECT_EQ(records[4]->localPath, "");
    struct stat st {};
    // For a folder record the path is more than a text: the folder exists on disk by now.
    EXPECT_EQ(::stat(records[2]->localPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
