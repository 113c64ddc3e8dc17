// The OneDrive wrapper against a loopback mock of the Graph drive routes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/FileService.hpp"
#include "core/StringUtils.hpp"
#include "core/WrapperFactory.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/wrappers/cloud/CloudMock.hpp"
#include "tests/wrappers/cloud/CloudTestSupport.hpp"
#include "wrappers/cloud/SecretStore.hpp"
#include "wrappers/cloud/onedrive/SkydriveWrapper.hpp"

using bhtest::MockAnswer;
using bhtest::MockRequest;
using bh::cloud::Json;
using bh::SkydriveWrapper;

namespace {

// TearDown searches for the prefix "od-ACCESS", so tokens handed out later, such as "od-ACCESS-2",
// are covered as well.
constexpr const char* kAccess = "od-ACCESS-1";

// Sets up a signed-in wrapper for the account acct-1 with two loopback servers: mock plays the
// Graph API, foreign plays the hosts that downloads, uploads and page links may lead to. As
// members are built in order, the mock has to stand above the service addresses that use it.
// TearDown checks the token rules for each test of the fixture.
class OneDriveTest : public ::testing::Test, protected bhtest::CloudTestEnv {
protected:
    bhtest::CloudMock mock;
    bhtest::CloudMock foreign{"127.0.0.2"};
    bhtest::ServiceAtMock at{bh::cloud::Service::OneDrive,
                             {mock.base() + "/v1.0", mock.base() + "/v1.0", mock.base() + "/authorize", mock.base() + "/token"}};
    platform::log::Capture log;
    std::shared_ptr<bh::ServerInfo> info = bhtest::connection(4, "acct-1");
    std::shared_ptr<bhtest::RecordingDelegate> delegate = std::make_shared<bhtest::RecordingDelegate>();
    std::shared_ptr<SkydriveWrapper> wrapper;

    // The tokens are stored under the account's item name before the wrapper is built, because a
    // wrapper for an account without a stored sign-in has no client. All tests share acct-1, so
    // this also overwrites what an earlier test left there.
    void SetUp() override {
        bh::cloud::TokenSession seed(bh::cloud::Service::OneDrive, SkydriveWrapper::signInItemName("acct-1"));
        ASSERT_TRUE(seed.setTokens(bh::cloud::TokenSet{kAccess, "od-REFRESH-1", "Bearer", "", "", "dummy-client", 0}));
        wrapper = std::make_shared<SkydriveWrapper>(info);
        wrapper->setDelegate(delegate);
    }
    // The access token may travel in the Authorization header to the API host and nowhere else:
    // not in an address, a body or a log line, and not to the foreign host at all.
    void TearDown() override {
        for (const MockRequest& r : mock.requests()) EXPECT_EQ((r.path + r.query + r.body).find("od-ACCESS"), std::string::npos) << r.path;
        for (const MockRequest& r : foreign.requests()) EXPECT_FALSE(r.hasHeader("Authorization")) << r.path;
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find("od-ACCESS"), std::string::npos) << line;
    }
    // Builds one page with the entries from up to, but not including, to. Entry 7 has the id
    // "id7", the name "f7.txt" and the size 7, so a test can tell a record's place from its
    // content. An empty next leaves out the link and marks the last page.
    static std::string items(int from, int to, const std::string& next) {
        Json v = Json::array();
        for (int i = from; i < to; ++i)
            v.push_back(Json{{"id", "id" + std::to_string(i)}, {"name", "f" + std::to_string(i) + ".txt"}, {"size", i},
                             {"lastModifiedDateTime", "2020-05-06T07:08:09Z"}, {"file", Json::object()}});
        Json o{{"value", v}};
        if (!next.empty()) o["@odata.nextLink"] = next;
        return o.dump();
    }
};

}  // namespace

TEST_F(OneDriveTest, ListingFollowsPagesOnTheApiHostOnly) {
    const std::string children = "/v1.0/me/drive/items/root/children";
    // Three pages of 200, 200 and 50 entries, chained by the skip token in the next link. The
    // wrapper has to follow the link as given to get from one page to the next.
    mock.on("GET", children, [&](const MockRequest& r) {
        const std::string skip = r.param("$skiptoken");
        if (skip.empty()) return MockAnswer::json(items(0, 200, mock.base() + children + "?$skiptoken=200"));
        if (skip == "200") return MockAnswer::json(items(200, 400, mock.base() + children + "?$skiptoken=400"));
        return MockAnswer::json(items(400, 450, ""));
    });
    wrapper->contentsOfDirectoryAtPath(SkydriveWrapper::rootFolder());
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records);
    EXPECT_FALSE(r->error);
    EXPECT_TRUE(r->onMainThread);
    ASSERT_EQ(r->records->size(), 450u);
    // The id at each index shows that pages are joined in order, with nothing lost or doubled at
    // the borders 199/200 and 399/400.
    for (int i = 0; i < 450; ++i) ASSERT_EQ((*r->records)[static_cast<std::size_t>(i)]->identifier, "id" + std::to_string(i));
    const bh::BHMetadata& m = *(*r->records)[7];
    EXPECT_EQ(m.fileSizeInBytes, 7);
    EXPECT_EQ(m.fileExtension, "txt");
    // 2020-05-06T07:08:09Z is 1588748889 seconds, stored here in milliseconds.
    EXPECT_EQ(m.timestamp, 1588748889000);
    EXPECT_EQ(m.protocolType, 4);
    EXPECT_EQ(m.serverID, "acct-1");
    for (const MockRequest& q : mock.requests()) EXPECT_EQ(q.header("Authorization"), std::string("Bearer ") + kAccess);

    // A third page that fails: the first two pages come with the error.
    delegate->clear();
    mock.on("GET", children, [&](const MockRequest& q) {
        const std::string skip = q.param("$skiptoken");
        if (skip.empty()) return MockAnswer::json(items(0, 200, mock.base() + children + "?$skiptoken=200"));
        if (skip == "200") return MockAnswer::json(items(200, 400, mock.base() + children + "?$skiptoken=400"));
        return MockAnswer::json(R"({"error":{"code":"serviceNotAvailable","message":"Service unavailable"}})", 503);
    });
    wrapper->contentsOfDirectoryAtPath(SkydriveWrapper::rootFolder());
    r = delegate->waitFinal();
    // Records and error come together in this case, so a caller that looks only at the error would
    // throw away 400 good entries.
    ASSERT_TRUE(r && r->records && r->error);
    EXPECT_EQ(r->records->size(), 400u);
    EXPECT_EQ(r->error->code, 503);
    EXPECT_EQ(r->error->description, "Service unavailable");

    // A next page on another host is not followed.
    delegate->clear();
    foreign.on("GET", "/next", MockAnswer::json(items(0, 1, "")));
    // The three entries of the first page are kept and an error says that the listing is
    // incomplete. The foreign server would answer the next page, so an empty request list there
    // shows that the link was refused, not that it failed.
    mock.on("GET", children, MockAnswer::json(items(0, 3, foreign.base() + "/next")));
    wrapper->contentsOfDirectoryAtPath(SkydriveWrapper::rootFolder());
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records && r->error);
    EXPECT_EQ(r->records->size(), 3u);
    EXPECT_TRUE(foreign.requests().empty());
}

TEST_F(OneDriveTest, ACancelStopsThePaging) {
    const std::string children = "/v1.0/me/drive/items/f1/children";
    MockAnswer first = MockAnswer::json(items(0, 2, mock.base() + children + "?$skiptoken=2"));
    // The delay leaves time to cancel after the request has reached the mock and before its answer
    // is back.
    first.delayMs = 300;
    mock.on("GET", children, first);
    wrapper->contentsOfDirectoryAtPath(bhtest::record("f1", true, "f1"));
    platform::dispatch::runUntil([&] { return !mock.requests().empty(); }, std::chrono::seconds(5));
    wrapper->cancelListContents();
    // Longer than the 300 ms delay, so the first answer has come in by now. If the cancel were
    // ignored, a second request or a report would show up in this time.
    bhtest::settle(std::chrono::milliseconds(700));
    EXPECT_EQ(mock.requests().size(), 1u);
    // A cancelled listing gives no final report, not even an error, so the caller must not wait
    // for one.
    EXPECT_TRUE(delegate->finals().empty());
}

TEST_F(OneDriveTest, NoSignInGivesError1010AtOnce) {
    auto other = std::make_shared<SkydriveWrapper>(bhtest::connection(4, "nobody"));
    other->setDelegate(delegate);
    EXPECT_FALSE(other->hasClient());
    other->contentsOfDirectoryAtPath(SkydriveWrapper::rootFolder());
    // Read without waiting: the report is already there when the call returns. It holds an empty
    // list as well as the error.
    const auto f = delegate->finals();
    ASSERT_EQ(f.size(), 1u);
    ASSERT_TRUE(f[0].error && f[0].records);
    EXPECT_TRUE(f[0].records->empty());
    EXPECT_EQ(f[0].error->domain, "OneDrive");
    EXPECT_EQ(f[0].error->code, 1010);
    EXPECT_EQ(f[0].error->description, "Cannot initialize OneDrive connection.");
    other->loadStreamableURLForFile(bhtest::record("x", false, "x"));
    ASSERT_EQ(delegate->finals().size(), 2u);
    EXPECT_EQ(delegate->finals()[1].error->code, 1030);
}

TEST_F(OneDriveTest, DownloadFollowsTheRedirectWithoutTheToken) {
    std::string data(150000, 'o');
    // The content route answers with a redirect to another host. The wrapper must follow it but
    // drop the Authorization header, which TearDown checks on the foreign requests.
    mock.on("GET", "/v1.0/me/drive/items/d1/content", MockAnswer::redirect(foreign.base() + "/pre-auth/d1"));
    foreign.on("GET", "/pre-auth/d1", MockAnswer::json(data));
    // An existing target file makes sure that the download replaces the old content completely.
    bhtest::writeFile(tmp.sub("d1.bin"), "old content");
    auto f = bhtest::record("d1", false, "d1", "d1.bin");
    f->timestamp = 1400000000000;
    wrapper->startDownload(f, tmp.sub("d1.bin"));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error) << r->error->localizedDescription();
    EXPECT_EQ(r->path, tmp.sub("d1.bin"));
    EXPECT_EQ(bhtest::readFile(tmp.sub("d1.bin")), data);
    struct stat st {};
    ::stat(tmp.sub("d1.bin").c_str(), &st);
    // The record's time in milliseconds becomes the file's modification time in seconds:
    // 1400000000000 gives 1400000000.
    EXPECT_EQ(st.st_mtime, 1400000000);
    ASSERT_EQ(foreign.requests().size(), 1u);
    std::size_t files = 0;
    // Each test for a regular file adds 0 or 1, so this counts the files next to the target. A
    // temporary file left behind would make it two.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no part file left

    // A dropped transfer: the old file stays, the error comes, nothing half-written remains.
    delegate->clear();
    foreign.on("GET", "/pre-auth/d1", MockAnswer::dropped());
    wrapper->startDownload(f, tmp.sub("d1.bin"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_FALSE(r->path);
    // The target still holds the bytes of the first download, so a broken transfer does not touch
    // it. This is why new content must not be written straight into the target.
    EXPECT_EQ(bhtest::readFile(tmp.sub("d1.bin")), data);
    files = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(OneDriveTest, UploadsByNameAndInASession) {
    // The local name "My%20File.txt" is decoded before it is used, so the remote file is called
    // "My File.txt". The small file goes up in a single PUT addressed by parent id and name.
    mock.on("PUT", "/v1.0/me/drive/items/fold:/My File.txt:/content", MockAnswer::json(R"({"id":"n1"})"));
    const std::string local = tmp.sub("My%20File.txt");
    bhtest::writeFile(local, "hello");
    wrapper->startUploadLocalFile(local, bhtest::record("fold", true, "fold"));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error) << r->error->localizedDescription();
    // The report names the local file as it was passed in, with the percent sign, not the decoded
    // remote name.
    EXPECT_EQ(r->path, local);
    ASSERT_EQ(mock.requests().size(), 1u);
    EXPECT_EQ(mock.requests()[0].body, "hello");

    // "%2F" decodes to a separator: refused, nothing sent.
    delegate->clear();
    mock.clearRequests();
    const std::string sneaky = tmp.sub("a%2Fb.txt");
    bhtest::writeFile(sneaky, "x");
    wrapper->startUploadLocalFile(sneaky, bhtest::record("fold", true, "fold"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_TRUE(mock.requests().empty());

    // Above 4 MiB: an upload session, chunks of 320 KiB multiples, no token to the upload address.
    delegate->clear();
    // Two full chunks and 1000 bytes more, so the upload takes three PUTs and the last one is
    // short.
    const std::int64_t size = SkydriveWrapper::kUploadChunk * 2 + 1000;
    std::string big(static_cast<std::size_t>(size), '\0');
    // The pattern repeats every 251 bytes, a prime that is no factor of 320 KiB, so chunks sent
    // twice or in the wrong order are likely to show up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    bhtest::writeFile(tmp.sub("big.bin"), big);
    mock.on("POST", "/v1.0/me/drive/items/fold:/big.bin:/createUploadSession",
            MockAnswer::json(R"({"uploadUrl":")" + foreign.base() + R"(/up/sess1"})"));
    // Each chunk gets this same 202 answer, the last one too. The upload still has to end without
    // an error once all bytes are sent.
    foreign.on("PUT", "/up/sess1", MockAnswer::json(R"({"nextExpectedRanges":[]})", 202));
    wrapper->startUploadLocalFile(tmp.sub("big.bin"), bhtest::record("fold", true, "fold"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    const auto puts = foreign.requests();
    ASSERT_EQ(puts.size(), 3u);
    std::string sent;
    for (const MockRequest& p : puts) sent += p.body;
    // Compared as a plain truth value, so a mismatch does not print both large buffers.
    EXPECT_TRUE(sent == big);
    // The end of a Content-Range is inclusive, hence the minus one: the second chunk runs from
    // kUploadChunk to 2 * kUploadChunk - 1, followed by the total size.
    EXPECT_EQ(puts[1].header("Content-Range"),
              "bytes " + std::to_string(SkydriveWrapper::kUploadChunk) + "-" + std::to_string(2 * SkydriveWrapper::kUploadChunk - 1) +
                  "/" + std::to_string(size));
    EXPECT_EQ(SkydriveWrapper::kUploadChunk % (320 * 1024), 0);
}

TEST_F(OneDriveTest, FolderDeleteCopyMoveRename) {
    mock.on("POST", "/v1.0/me/drive/items/abc/children", MockAnswer::json(R"({"id":"new1","name":"New","folder":{}})", 201));
    // A trailing slash must not change the result: both forms give the parent "abc" and the name
    // "New", and the report carries the id from the server instead of the path.
    for (const char* path : {"abc/New", "abc/New/"}) {
        delegate->clear();
        mock.clearRequests();
        wrapper->createFolder(bhtest::record(path, true, "", "New"));
        auto r = delegate->waitFinal();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->path, "new1") << path;
        EXPECT_EQ(Json::parse(mock.requests()[0].body),
                  Json::parse(R"({"name":"New","folder":{},"@microsoft.graph.conflictBehavior":"rename"})"));
    }
    // A refused creation: the synchronous form returns false without waiting for a cancel.
    mock.on("POST", "/v1.0/me/drive/items/abc/children", MockAnswer::json(R"({"error":{"code":"nameAlreadyExists","message":"exists"}})", 409));
    // Starts as true, so that the false expected below can only come from the call itself.
    bool ok = true;
    std::thread caller([&] {
        bh::OptionalError e;
        ok = wrapper->createFolderSync(bhtest::record("abc/New", true, "", "New"), e);
    });
    // The last round of the loop above left one report and nothing has been cleared since, so the
    // refused creation brings the count to two. The blocking call has its own thread while this
    // one runs the queue.
    platform::dispatch::runUntil([&] { return delegate->finals().size() == 2; }, std::chrono::seconds(10));
    caller.join();
    EXPECT_FALSE(ok);

    // Three deletes, three reports, each with all three records.
    delegate->clear();
    mock.on("DELETE", "/v1.0/me/drive/items/a", MockAnswer::json("", 204));
    mock.on("DELETE", "/v1.0/me/drive/items/b", MockAnswer::json(R"({"error":{"message":"locked"}})", 423));
    mock.on("DELETE", "/v1.0/me/drive/items/c", MockAnswer::json("", 204));
    // Each item is reported on its own, with the full list attached and an error only for the item
    // that failed. A caller therefore has to count the reports to know when the whole delete is
    // over.
    const bh::MetadataList three = {bhtest::record("a", false, "a"), bhtest::record("b", false, "b"), bhtest::record("c", false, "c")};
    wrapper->deleteWithMetadata(three);
    ASSERT_TRUE(delegate->waitFinal(3));
    int errors = 0;
    for (const bhtest::Report& x : delegate->finals()) {
        ASSERT_TRUE(x.records);
        EXPECT_EQ(x.records->size(), 3u);
        errors += x.error.has_value();
    }
    EXPECT_EQ(errors, 1);

    delegate->clear();
    // A copy is answered with 202, meaning accepted, and an empty body. The wrapper reports
    // success at that point.
    mock.on("POST", "/v1.0/me/drive/items/a/copy", MockAnswer::json("", 202));
    mock.on("PATCH", "/v1.0/me/drive/items/a", MockAnswer::json(R"({"id":"a"})"));
    auto src = bhtest::record("a", false, "a", "a.txt");
    auto dest = bhtest::record("t", true, "t");
    wrapper->copyFrom(src, dest);
    ASSERT_TRUE(delegate->waitFinal(1));
    wrapper->moveFrom(src, dest);
    ASSERT_TRUE(delegate->waitFinal(2));
    wrapper->renameFrom(src, bhtest::record("a", false, "a", "b.txt"));
    ASSERT_TRUE(delegate->waitFinal(3));
    for (const bhtest::Report& x : delegate->finals()) {
        EXPECT_FALSE(x.error);
        EXPECT_EQ(x.a, src);
    }
    EXPECT_EQ(Json::parse(mock.requestsTo("/v1.0/me/drive/items/a/copy")[0].body), Json::parse(R"({"parentReference":{"id":"t"},"name":"a.txt"})"));
    std::vector<MockRequest> patches;
    // The DELETE from the earlier part went to this same path and the requests have not been
    // cleared since, so only the PATCH calls are picked out: first the move, then the rename.
    for (const MockRequest& q : mock.requestsTo("/v1.0/me/drive/items/a"))
        if (q.method == "PATCH") patches.push_back(q);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(Json::parse(patches[0].body), Json::parse(R"({"parentReference":{"id":"t"}})"));
    EXPECT_EQ(Json::parse(patches[1].body), Json::parse(R"({"name":"b.txt"})"));
    delegate->clear();
    mock.on("PATCH", "/v1.0/me/drive/items/a", MockAnswer::tooMany(2));
    wrapper->moveFrom(src, dest);
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, 429);
    // On failure the report leaves out the source record that a successful move, copy or rename
    // carries.
    EXPECT_FALSE(r->a);

    delegate->clear();
    wrapper->loadStreamableURLForFile(src);
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->extra);
    EXPECT_EQ(*r->extra, mock.base() + "/v1.0/me/drive/items/a/content");
    // The streaming address carries no token, so it needs an Authorization header from whoever
    // opens it.
    EXPECT_EQ(r->extra->find(kAccess), std::string::npos);
}

TEST_F(OneDriveTest, SignInThroughTheBrowserSavesTheAccount) {
    // The client id for the sign-in comes from this file. The line below limits the file to its
    // owner.
    bhtest::writeFile(tmp.sub("clients.json"), R"({"onedrive":{"client_id":"dummy-public"}})");
    ::chmod(tmp.sub("clients.json").c_str(), 0600);
    mock.on("POST", "/token", MockAnswer::json(R"({"access_token":"od-ACCESS-9","refresh_token":"od-R9","expires_in":3600})"));
    // The owner's id becomes the id of the saved connection. The display name is empty on purpose,
    // which makes the connection fall back to the name "OneDrive".
    mock.on("GET", "/v1.0/me/drive", MockAnswer::json(R"({"owner":{"user":{"id":"acct-9","displayName":""}}})"));
    // Takes the place of the browser and the user: it returns the redirect address with a code and
    // the same state that the sign-in put into its own address.
    auto old = bh::cloud::setSignInPrompt([](const std::string& address, bh::cloud::LoopbackRedirectListener& l) {
        const auto at = address.find("state=");
        // Skips the six characters of "state=" and reads up to the next "&": "state=abc&x=1" gives
        // "abc". If state is the last parameter, find returns npos and the very large length
        // simply reaches to the end of the string.
        const std::string state = address.substr(at + 6, address.find('&', at) - at - 6);
        return std::optional<std::string>(l.redirectUri() + "?code=C9&state=" + state);
    });
    std::vector<std::shared_ptr<bh::ServerInfo>> saved;
    auto oldSaver = bh::cloud::setConnectionSaver([&](const std::shared_ptr<bh::ServerInfo>& i) { saved.push_back(i); });
    // The id is empty because the account is not known until the sign-in has asked the drive for
    // its owner.
    auto fresh = std::make_shared<SkydriveWrapper>(bhtest::connection(4, ""));
    fresh->signIn(nullptr);
    platform::dispatch::runUntil([&] { return !saved.empty(); }, std::chrono::seconds(10));
    // Both hooks are global and the saver holds a reference to the local vector, so they are put
    // back before the first ASSERT could leave the test.
    bh::cloud::setSignInPrompt(old);
    bh::cloud::setConnectionSaver(oldSaver);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]->serverID(), "acct-9");
    EXPECT_EQ(saved[0]->protocolType(), 4);
    EXPECT_EQ(saved[0]->displayName(), "OneDrive");
    // The saved connection has no properties, so the tokens do not travel with it. They are found
    // again through the account id alone.
    EXPECT_TRUE(saved[0]->props().empty());
    EXPECT_EQ(mock.requestsTo("/v1.0/me/drive")[0].header("Authorization"), "Bearer od-ACCESS-9");
    // The sign-in is kept for the account, so a wrapper of the saved connection has a client.
    auto again = std::make_shared<SkydriveWrapper>(saved[0]);
    EXPECT_TRUE(again->hasClient());
    again->signOut();
    EXPECT_FALSE(again->hasClient());
    // A new wrapper has no client either, so the sign-out has removed the stored tokens and not
    // only those in memory.
    EXPECT_FALSE(std::make_shared<SkydriveWrapper>(saved[0])->hasClient());
}

TEST(OneDriveRules, FactoryAndRoot) {
    bh::cloud::registerCloudWrappers();
    EXPECT_TRUE(std::dynamic_pointer_cast<SkydriveWrapper>(bh::WrapperFactory::createWrapper(4, bhtest::connection(4, "x"))));
    EXPECT_EQ(SkydriveWrapper::rootFolder()->identifier, "root");
    EXPECT_EQ(SkydriveWrapper::rootFolder()->name, "OneDrive");
    bh::BHMetadata tarball;
    tarball.name = "archive.tar.gz";
    // Only the part after the last dot counts as the extension, so "archive.tar.gz" gives "gz" and
    // not "tar.gz".
    EXPECT_EQ(bh::StringUtils::pathExtension(tarball.name), "gz");
}

TEST_F(OneDriveTest, PreviewAndAnExpiredToken) {
    bhtest::writeFile(tmp.sub("clients.json"), R"({"onedrive":{"client_id":"dummy-public"}})");
    ::chmod(tmp.sub("clients.json").c_str(), 0600);
    // Accepts only the renewed token, so the preview arrives only if the wrapper refreshes after
    // the 401 and asks again.
    mock.on("GET", "/v1.0/me/drive/items/p1/thumbnails/0/medium/content", [](const MockRequest& r) {
        if (r.header("Authorization") != "Bearer od-ACCESS-2")
            return MockAnswer::json(R"({"error":{"code":"InvalidAuthenticationToken","message":"Access token has expired."}})", 401);
        return MockAnswer::json("THUMB");
    });
    mock.on("POST", "/token", MockAnswer::json(R"({"access_token":"od-ACCESS-2","refresh_token":"od-REFRESH-2","expires_in":3600})"));
    auto pic = bhtest::record("p1", false, "p1", "pic.jpg");
    bool ok = false;
    std::thread caller([&] { ok = wrapper->startDownloadThumbnailSync(pic); });
    // Three requests are expected: the refused preview, the token refresh and the repeated
    // preview. The settle afterwards leaves time for the last answer to be handled before the
    // join.
    platform::dispatch::runUntil([&] { return mock.requests().size() >= 3; }, std::chrono::seconds(10));
    bhtest::settle(std::chrono::milliseconds(100));
    caller.join();
    EXPECT_TRUE(ok);
    // The ".jpg" is added even when the name already ends in it, so pic.jpg is cached as
    // thumb_p1_pic.jpg.jpg.
    EXPECT_EQ(bhtest::readFile(bh::FileService::cachePathForMetadata(pic, info) + "/thumb_p1_pic.jpg.jpg"), "THUMB");
    // The refresh uses the client id from clients.json, although the stored tokens were seeded
    // with "dummy-client".
    EXPECT_NE(mock.requestsTo("/token")[0].body.find("client_id=dummy-public"), std::string::npos);
    // The refreshed sign-in is what the account keeps.
    bh::cloud::TokenSession kept(bh::cloud::Service::OneDrive, SkydriveWrapper::signInItemName("acct-1"));
    ASSERT_TRUE(kept.load());
    EXPECT_EQ(kept.tokens()->refreshToken, "od-REFRESH-2");
}
