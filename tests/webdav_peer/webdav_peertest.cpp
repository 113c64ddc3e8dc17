// The WebDAV wrapper through the facade against Apache mod_dav (tests/peers/apache/start.sh):
// listings, transfers, folder commands, Basic and Digest logins, HTTPS trust, a read-only
// collection, a SharePoint-flavoured one, a folder of 10,000 entries, and a server cut off or
// stalled mid-transfer through a proxy. Results are checked on the server's disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "core/TlsTrust.hpp"
#include "platform/log/Log.hpp"
#include "tests/peers/PeerEnv.hpp"
#include "tests/wrappers/webdav/DavTestSupport.hpp"

namespace {

using namespace davtest;
using bh::webdav::DavLimits;
using bh::webdav::DavSession;

// The test sees the server from two sides: it sends requests through the facade and reads or
// prepares the same files directly on the server's disk. Each test has its own folder there, named
// after the test.
class WebDavApache : public ::testing::Test {
protected:
    void SetUp() override {
        // The extra CA file is static state shared by the whole process, so it is cleared before
        // and after each test. Otherwise one test's trust would decide another's HTTPS result.
        bh::TlsTrust::setExtraCAFile(std::nullopt);
        folder_ = "t-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::string dir = env_.get("ROOT_DIR") + "/" + folder_;
        // Leftovers of an earlier run are removed here and not in TearDown, so a test's files stay
        // on the server's disk until that test runs again.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        // The folder was made by the test's user, but Apache has to write into it. Giving a file
        // to another owner normally needs root, and SetUp fails without it.
        ASSERT_EQ(::chown(dir.c_str(), 33, 33), 0);  // www-data
    }
    void TearDown() override { bh::TlsTrust::setExtraCAFile(std::nullopt); }

    std::string url(const std::string& collection, bool tls = false) const {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + env_.get(tls ? "TLS_PORT" : "PORT") + collection;
    }
    // An empty password stands for the right one from the environment. Each call builds a new
    // connection object, but within one test they all carry the same id, so they share a cache
    // folder.
    std::shared_ptr<bh::ServerInfo> server(const std::string& collection = "/dav", bool tls = false,
                                           std::string password = {}) {
        if (password.empty()) password = env_.get("PASSWORD");
        return davServer(url(collection, tls), env_.get("USER"), password, "dav-" + folder_);
    }
    // The test's own folder on the server and on disk.
    std::string remote(const std::string& name = "") const { return "/" + folder_ + "/" + name; }
    // remote("a.txt") and disk("a.txt") name the same file, as /t-<test>/a.txt below the
    // collection and below ROOT_DIR. Without a name both end in a slash, the form used for
    // folders.
    std::string disk(const std::string& name = "") const { return env_.get("ROOT_DIR") + "/" + folder_ + "/" + name; }

    // The same seed gives the same bytes, so contents are random but repeatable.
    static std::string randomBytes(std::size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    }
    // Returns -1 when the file cannot be read, so a missing file shows up as a failed comparison
    // of times.
    static std::int64_t mtimeSeconds(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : -1;
    }

    Layout layout_;
    bhpeer::PeerEnv env_ = bhpeer::PeerEnv::require("BH_PEER_WEBDAV_ENV");
    std::string folder_;
};

TEST_F(WebDavApache, ListsTheSeededFilesWithNamesSizesAndTimes) {
    const auto listed = list(server(), "/");
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->list) << listed->error->localizedDescription() << "\n" << env_.logs();
    const auto& l = *listed->list;
    // These names break if a URL is escaped wrongly. A raw # would start a fragment, and the %ce
    // in per%cent.txt is itself a valid escape, so decoding the name twice would damage it. The
    // last name is UTF-8 beyond ASCII.
    for (const char* name : {"hello.txt", "name with blanks.txt", "hash#name.txt", "per%cent.txt",
                             "\xC3\xA9t\xC3\xA9 \xE5\xA4\x8F.txt"}) {
        const auto m = find(l, name);
        ASSERT_TRUE(m) << name;
        EXPECT_FALSE(m->isDir);
        // Paths are relative to the collection: /dav is not part of them, and they are not
        // escaped.
        EXPECT_EQ(m->path, std::string("/") + name);
        EXPECT_EQ(m->fileSizeInBytes, std::filesystem::file_size(env_.get("ROOT_DIR") + "/" + name)) << name;
        ASSERT_TRUE(m->timestamp);
        // The timestamp is in milliseconds while HTTP dates carry whole seconds, so both sides are
        // compared in seconds.
        EXPECT_EQ(*m->timestamp / 1000, mtimeSeconds(env_.get("ROOT_DIR") + "/" + name)) << name;
        EXPECT_EQ(m->protocolType, 6);
    }
    const auto docs = find(l, "docs");
    ASSERT_TRUE(docs);
    EXPECT_TRUE(docs->isDir);
    // A folder's path ends in a slash, which a file's path does not.
    EXPECT_EQ(docs->path, "/docs/");
    EXPECT_FALSE(find(l, ".hidden"));
    EXPECT_FALSE(find(l, "dav"));  // the listed folder itself is passed over

    auto shown = server();
    // Hidden files are a setting of the connection, so the first connection's listing above is not
    // affected.
    shown->setValue("YES", "SMB_SHOW_HIDDEN_FILES");
    const auto all = list(shown, "/");
    ASSERT_TRUE(all && all->list);
    EXPECT_TRUE(find(*all->list, ".hidden"));

    const auto inner = list(server(), "/docs/");
    ASSERT_TRUE(inner && inner->list);
    ASSERT_EQ(inner->list->size(), 1u);
    EXPECT_EQ(inner->list->front()->path, "/docs/inner.txt");
}

TEST_F(WebDavApache, AFolderWithOddCharactersListsWithoutItself) {
    auto info = server();
    auto recorder = std::make_shared<Recorder>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info, recorder);
    // The name contains a literal %20, which has to travel as %2520. Decoded once too often, it
    // would come back as a blank.
    const std::string name = "my docs #1 %20 \xC3\xBC";
    proxy->createFolder(record(remote(name) + "/", true));
    const auto created = recorder->created.wait();
    ASSERT_TRUE(created);
    ASSERT_FALSE(created->second) << created->second->localizedDescription();
    EXPECT_EQ(created->first, remote(name) + "/");
    EXPECT_TRUE(std::filesystem::is_directory(disk(name)));

    // A WebDAV listing also returns the folder that was asked for. To leave it out, its escaped
    // address has to be matched with this name, and a mismatch would show the folder inside
    // itself.
    const auto inside = list(info, remote(name) + "/");
    ASSERT_TRUE(inside && inside->list);
    EXPECT_TRUE(inside->list->empty());
    const auto outside = list(info, remote());
    ASSERT_TRUE(outside && outside->list);
    ASSERT_EQ(outside->list->size(), 1u);
    EXPECT_EQ(outside->list->front()->name, name);
    EXPECT_EQ(outside->list->front()->path, remote(name) + "/");

    // Again: the server refuses (405), and the report carries its status.
    proxy->createFolder(record(remote(name) + "/", true));
    auto again = std::make_shared<Recorder>();
    auto proxy2 = bh::WrapperPorxy::initWithServerInfo(info, again);
    proxy2->createFolder(record(remote(name) + "/", true));
    const auto refused = again->created.wait();
    ASSERT_TRUE(refused && refused->second);
    EXPECT_EQ(refused->second->code, 405);
    EXPECT_EQ(refused->second->description, "HTTP 405 Method Not Allowed");
}

TEST_F(WebDavApache, DownloadsAreIdenticalWithProgressAndTheServersTime) {
    // 3 MiB (3,145,728 bytes) is large enough for progress to be reported more than once.
    const std::string body = randomBytes(3 << 20, 1);
    for (const std::string name : {"plain.bin", "a b#c%d \xC3\xA9.bin"}) {
        bhtest::writeFile(disk(name), body);
        // The record comes from a real listing, so it holds the server's time, which the
        // downloaded file is expected to take over below.
        const auto listed = list(server(), remote());
        ASSERT_TRUE(listed && listed->list);
        const auto m = find(*listed->list, name);
        ASSERT_TRUE(m) << name;
        const auto got = download(server(), m, layout_.dir.path());
        ASSERT_TRUE(got);
        ASSERT_TRUE(got->path) << got->error->localizedDescription();
        EXPECT_EQ(*got->path, layout_.dir.sub(name));
        EXPECT_TRUE(bhtest::readFile(*got->path) == body) << name;
        EXPECT_EQ(got->lastDone, static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(got->lastTotal, static_cast<std::int64_t>(body.size()));
        EXPECT_GT(got->progressCalls, 1);
        EXPECT_EQ(mtimeSeconds(*got->path), *m->timestamp / 1000);

        // Into the facade's cache when no folder is given.
        const auto cached = download(server(), m, std::nullopt);
        ASSERT_TRUE(cached && cached->path);
        // With a folder given, only the file name is added to it. In the cache the whole remote
        // path is kept, so files of the same name from different folders do not collide.
        EXPECT_EQ(*cached->path, bh::WrapperPorxy::cacheRootFolderWithServerInfo(server()) + remote(name));
        EXPECT_TRUE(bhtest::readFile(*cached->path) == body);
    }
}

TEST_F(WebDavApache, UploadsUnderBasicAndDigestAreIdentical) {
    // The 17 extra bytes keep the size (3,145,745) off a round block boundary, so a lost or padded
    // last block would show.
    const std::string body = randomBytes((3 << 20) + 17, 2);
    for (const std::string collection : {"/dav", "/digest"}) {
        // The collection becomes part of the name, "up dav #1.bin" and "up digest #1.bin", so the
        // second round cannot pass on the file left by the first.
        const std::string local = layout_.dir.sub("up " + collection.substr(1) + " #1.bin");
        bhtest::writeFile(local, body);
        const auto sent = upload(server(collection), local, remote());
        ASSERT_TRUE(sent);
        ASSERT_TRUE(sent->path) << collection << ": " << sent->error->localizedDescription() << env_.logs();
        // A finished upload reports the local path that was sent, not the place on the server.
        EXPECT_EQ(*sent->path, local);
        const std::string there = disk(std::filesystem::path(local).filename().string());
        EXPECT_TRUE(bhtest::readFile(there) == body) << collection;
        EXPECT_EQ(sent->lastDone, static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(sent->lastTotal, static_cast<std::int64_t>(body.size()));
    }
}

TEST_F(WebDavApache, DigestLogsInAndAWrongPasswordIsTheServersRefusal) {
    const auto ok = list(server("/digest"), "/");
    ASSERT_TRUE(ok && ok->list) << ok->error->localizedDescription();
    EXPECT_TRUE(find(*ok->list, "hello.txt"));
    // Both login schemes have to end in the same error, although Digest needs a challenge from the
    // server before it can send its answer.
    for (const std::string collection : {"/dav", "/digest"}) {
        const auto refused = list(server(collection, false, "wrong-password"), "/");
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->list);
        ASSERT_TRUE(refused->error) << collection;
        EXPECT_EQ(refused->error->domain, "WebDAV");
        // The code is the HTTP status when the server has answered. When the transfer itself
        // fails, as in the tests further down, it is libcurl's error number.
        EXPECT_EQ(refused->error->code, 401);
        EXPECT_EQ(refused->error->description, "HTTP 401 Unauthorized");
    }
}

// The collection has its own disk folder, RO_DIR, so the test's own folder plays no part. Each
// refused change is followed by a look at the disk or at a new listing.
TEST_F(WebDavApache, TheReadOnlyCollectionRefusesEveryChange) {
    auto info = server("/ro");
    const std::string local = layout_.dir.sub("new.txt");
    bhtest::writeFile(local, "data");
    const auto sent = upload(info, local, "/");
    ASSERT_TRUE(sent && sent->error);
    EXPECT_EQ(sent->error->code, 403);
    EXPECT_EQ(sent->error->description, "HTTP 403 Forbidden");
    EXPECT_FALSE(std::filesystem::exists(env_.get("RO_DIR") + "/new.txt"));

    auto recorder = std::make_shared<Recorder>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info, recorder);
    proxy->createFolder(record("/sub/", true));
    const auto created = recorder->created.wait();
    ASSERT_TRUE(created && created->second);
    EXPECT_EQ(created->second->code, 403);
    proxy->deleteWithMetadata({record("/readme.txt", false)});
    const auto deleted = recorder->deleted.wait();
    ASSERT_TRUE(deleted && deleted->second);
    EXPECT_EQ(deleted->second->code, 403);
    EXPECT_TRUE(std::filesystem::exists(env_.get("RO_DIR") + "/readme.txt"));
    // Reading still works with the same login, so the 403s concern the changes and not the user.
    const auto listed = list(info, "/");
    ASSERT_TRUE(listed && listed->list);
    EXPECT_TRUE(find(*listed->list, "readme.txt"));
}

TEST_F(WebDavApache, DeletionsReportOnceAndCopyMoveRenameShowOnDisk) {
    bhtest::writeFile(disk("a.txt"), "alpha");
    bhtest::writeFile(disk("b.txt"), "beta");
    std::filesystem::create_directory(disk("to"));
    // Made by the test's user like the folder in SetUp, so the server needs to own it before it
    // can put files there.
    ASSERT_EQ(::chown(disk("to").c_str(), 33, 33), 0);
    auto info = server();

    // Copy and Move take the target folder and keep the file's name, while Rename below takes the
    // complete new path.
    const auto copied = pairOp(info, PairOp::Copy, record(remote("a.txt"), false), record(remote("to/"), true));
    ASSERT_TRUE(copied);
    // The outer optional says that an answer arrived in time, and the inner value is the error.
    // Empty inside means success.
    EXPECT_FALSE(*copied);
    EXPECT_EQ(bhtest::readFile(disk("to/a.txt")), "alpha");
    EXPECT_EQ(bhtest::readFile(disk("a.txt")), "alpha");

    const auto moved = pairOp(info, PairOp::Move, record(remote("b.txt"), false), record(remote("to/"), true));
    ASSERT_TRUE(moved);
    EXPECT_FALSE(*moved);
    EXPECT_EQ(bhtest::readFile(disk("to/b.txt")), "beta");
    EXPECT_FALSE(std::filesystem::exists(disk("b.txt")));

    // The new name contains a # to check that the destination is escaped as well as the source.
    const auto renamed =
        pairOp(info, PairOp::Rename, record(remote("a.txt"), false), record(remote("renamed #1.txt"), false));
    ASSERT_TRUE(renamed);
    EXPECT_FALSE(*renamed);
    EXPECT_EQ(bhtest::readFile(disk("renamed #1.txt")), "alpha");
    EXPECT_FALSE(std::filesystem::exists(disk("a.txt")));

    const auto missingMove =
        pairOp(info, PairOp::Move, record(remote("nothing.txt"), false), record(remote("to/"), true));
    // Here both levels have to be set: an answer came, and it is an error.
    ASSERT_TRUE(missingMove && *missingMove);
    EXPECT_EQ((*missingMove)->code, 404);

    auto recorder = std::make_shared<Recorder>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info, recorder);
    // The missing file comes first on purpose: its 404 must not stop the other two deletions. The
    // folder still holds a.txt and b.txt and goes together with them. One report covers all three
    // paths and carries the error.
    proxy->deleteWithMetadata({record(remote("missing.txt"), false), record(remote("renamed #1.txt"), false),
                               record(remote("to/"), true)});
    const auto deleted = recorder->deleted.wait();
    ASSERT_TRUE(deleted);
    ASSERT_TRUE(deleted->first);
    EXPECT_EQ(deleted->first->size(), 3u);
    ASSERT_TRUE(deleted->second);
    EXPECT_EQ(deleted->second->code, 404);
    EXPECT_FALSE(std::filesystem::exists(disk("renamed #1.txt")));
    EXPECT_FALSE(std::filesystem::exists(disk("to")));
    // A second report could arrive late, so the count is read only after a short pause.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder->deleted.sets(), 1);
}

TEST_F(WebDavApache, HttpsIsVerifiedUnlessTheConnectionAcceptsUntrustedCertificates) {
    // No trust in the test certificate: verification fails with libcurl's peer failure.
    const auto untrusted = list(server("/dav", true), "/");
    ASSERT_TRUE(untrusted && untrusted->error);
    EXPECT_EQ(untrusted->error->code, 60);  // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_FALSE(untrusted->error->description->empty());

    auto accepting = server("/dav", true);
    // The exception belongs to this one connection, and the certificate is still unknown to the
    // process as a whole.
    accepting->setValue("YES", "DAV_ALLOW_UNTRUST_CERT");
    const auto accepted = list(accepting, "/");
    ASSERT_TRUE(accepted && accepted->list) << accepted->error->localizedDescription();
    EXPECT_TRUE(find(*accepted->list, "hello.txt"));

    bh::TlsTrust::setExtraCAFile(env_.get("CA_FILE"));
    // A new connection with its own id and without the accepting switch, so only the CA file can
    // make this listing succeed.
    auto verified = davServer(url("/dav", true), env_.get("USER"), env_.get("PASSWORD"), "dav-tls-ca");
    const auto trusted = list(verified, "/");
    ASSERT_TRUE(trusted && trusted->list) << trusted->error->localizedDescription();
    EXPECT_TRUE(find(*trusted->list, "hello.txt"));
    // The switch is read for each request: turned off again, a new session verifies again.
    accepting->setValue("NO", "DAV_ALLOW_UNTRUST_CERT");
    // The CA file has to go too, or the certificate would still verify and the listing would not
    // fail.
    bh::TlsTrust::setExtraCAFile(std::nullopt);
    // Drops the session used while untrusted certificates were accepted, so the next listing has
    // to set up its own.
    accepting->setDavSession(nullptr);
    const auto again = list(accepting, "/");
    ASSERT_TRUE(again && again->error);
    EXPECT_EQ(again->error->code, 60);
}

TEST_F(WebDavApache, TheSharePointHeaderIsLearnt) {
    auto sp = server("/sp");
    auto plain = server("/dav");
    ASSERT_TRUE(list(sp, "/"));
    ASSERT_TRUE(list(plain, "/"));
    // Listing is what stores this value on the connection. The key has to be spelled exactly like
    // this, and on an ordinary server it stays absent instead of becoming "NO".
    EXPECT_EQ(sp->valueForKey("DAV_IS_SHAIREPOINT_SERVER"), "YES");
    EXPECT_FALSE(plain->valueForKey("DAV_IS_SHAIREPOINT_SERVER"));
}

TEST_F(WebDavApache, AFolderOfTenThousandEntries) {
    const auto listed = list(server("/big"), "/");
    ASSERT_TRUE(listed && listed->list) << listed->error->localizedDescription();
    // The expected count comes from the server's setup. The high-numbered entry checks that the
    // end of the long answer was read too.
    EXPECT_EQ(listed->list->size(), static_cast<std::size_t>(std::stoi(env_.get("BIG_COUNT"))));
    EXPECT_TRUE(find(*listed->list, "entry-09999.txt"));
}

TEST_F(WebDavApache, AServerCutOffMidTransferFailsTheDownloadAndTheSessionGoesOn) {
    const std::string body = randomBytes(8 << 20, 3);
    bhtest::writeFile(disk("cut.bin"), body);
    // The proxy stands between client and server and cuts the connection after 1 MiB of the 8 MiB
    // file.
    FaultProxy proxy(std::stoi(env_.get("PORT")), FaultProxy::Fault::Cut, 1 << 20);
    auto info = davServer(proxy.url("/dav"), env_.get("USER"), env_.get("PASSWORD"), "dav-cut");
    // The record is built by hand with the known size, so no listing passes through the proxy
    // before the download.
    const auto got = download(info, record(remote("cut.bin"), false, static_cast<std::int64_t>(body.size())),
                              layout_.dir.path());
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->path);
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->code, 18);  // CURLE_PARTIAL_FILE
    EXPECT_GE(proxy.faults(), 1u);
    // The part that arrived stays in the target folder. file_size throws if the file does not
    // exist, so this line needs it to be there as well as to be short.
    EXPECT_LT(std::filesystem::file_size(layout_.dir.sub("cut.bin")), body.size());
    EXPECT_LT(got->lastDone, static_cast<std::int64_t>(body.size()));
    // The next request of the same session opens a new connection and works.
    const auto listed = list(info, remote());
    ASSERT_TRUE(listed && listed->list) << listed->error->localizedDescription();
    EXPECT_TRUE(find(*listed->list, "cut.bin"));
}

TEST_F(WebDavApache, AStalledServerEndsTheTransferWithATimeOut) {
    const std::string body = randomBytes(4 << 20, 4);
    const std::string local = layout_.dir.sub("stall.bin");
    bhtest::writeFile(local, body);
    bhtest::writeFile(disk("stall.bin"), body);
    const DavLimits old = DavSession::limits();
    // The limits are static and shared by all sessions. Only the second one is lowered, to 1 s, so
    // that the stall is noticed quickly.
    DavSession::setLimits({old.connectTimeout, std::chrono::milliseconds(1000)});
    // The stall starts after 256 KiB of 4 MiB, when data is already flowing, so it is not a
    // failure to connect.
    FaultProxy proxy(std::stoi(env_.get("PORT")), FaultProxy::Fault::Stall, 256 << 10);
    auto info = davServer(proxy.url("/dav"), env_.get("USER"), env_.get("PASSWORD"), "dav-stall");
    const auto start = std::chrono::steady_clock::now();
    const auto got = download(info, record(remote("stall.bin"), false, static_cast<std::int64_t>(body.size())),
                              layout_.dir.path());
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // leave the short limit to later tests.
    DavSession::setLimits(old);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->path);
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->code, 28);  // CURLE_OPERATION_TIMEDOUT
    // A generous bound: it shows that the download gave up by itself without depending on exact
    // timing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(WebDavApache, NoPasswordOrAuthorizationReachesTheLog) {
    // Has to exist before the first request, so that logins and transfers are all captured.
    platform::log::Capture log;
    const std::string local = layout_.dir.sub("log.txt");
    bhtest::writeFile(local, "some text");
    for (const std::string collection : {"/dav", "/digest"}) {
        // These assertions ask only that an outcome arrived. Whether it was a success is left to
        // other tests, since failures have to keep the log free of passwords too.
        ASSERT_TRUE(upload(server(collection), local, remote()));
        ASSERT_TRUE(list(server(collection), remote()));
        ASSERT_TRUE(download(server(collection), record(remote("log.txt"), false, 9), layout_.dir.path()));
        // The wrong password contains the right one, so the single search for PASSWORD below would
        // also find a refused password in the log.
        ASSERT_TRUE(list(server(collection, false, "bad-" + env_.get("PASSWORD")), "/"));
    }
    EXPECT_FALSE(log.contains(env_.get("PASSWORD")));
    // Header names may be written in either case, so both spellings are looked for.
    EXPECT_FALSE(log.contains("Authorization"));
    EXPECT_FALSE(log.contains("authorization"));
}

}  // namespace
