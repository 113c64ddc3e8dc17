// The Box wrapper against a loopback mock of the Box 2.0 routes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/DeviceFacts.hpp"
#include "core/FileService.hpp"
#include "core/WrapperFactory.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/wrappers/cloud/CloudMock.hpp"
#include "tests/wrappers/cloud/CloudTestSupport.hpp"
#include "wrappers/cloud/SecretStore.hpp"
#include "wrappers/cloud/box/BoxWrapper.hpp"

using bhtest::MockAnswer;
using bhtest::MockRequest;
using bh::cloud::Json;
using bh::BoxWrapper;

namespace {

// The mock plays Box itself, and foreign plays a host outside the configured addresses, so a token
// that strays there can be seen. Member order matters: the endpoint override reads mock.base()
// while it is constructed, and it is destroyed before the mock it points at.
class BoxTest : public ::testing::Test, protected bhtest::CloudTestEnv {
protected:
    bhtest::CloudMock mock;
    bhtest::CloudMock foreign{"127.0.0.2"};
    // The second base, /api/2.0, serves uploads and the first, /2.0, the other calls, so the path
    // of a recorded request tells which base the wrapper chose.
    bhtest::ServiceAtMock at{bh::cloud::Service::Box,
                             {mock.base() + "/2.0", mock.base() + "/api/2.0", mock.base() + "/oauth2/authorize",
                              mock.base() + "/oauth2/token"}};
    platform::log::Capture log;
    // The id "box-1" ends up in the secret item names, which is how the tests below find this
    // connection's tokens in the store.
    std::shared_ptr<bh::ServerInfo> info = bhtest::connection(5, "box-1");
    std::shared_ptr<bhtest::RecordingDelegate> delegate = std::make_shared<bhtest::RecordingDelegate>();
    std::shared_ptr<BoxWrapper> wrapper;

    // The client registration has to be complete and private before anything loads it, because a
    // settings file that others can read is refused.
    void SetUp() override {
        std::filesystem::create_directories(tmp.sub("container"));
        bhtest::writeFile(tmp.sub("clients.json"), R"({"box":{"client_id":"dummy-id","client_secret":"dummy-secret"}})");
        ::chmod(tmp.sub("clients.json").c_str(), 0600);
        // These tokens go into the session held by the shared library object, not into the
        // wrapper, so they outlive a test unless TearDown signs out.
        bh::cloud::box::Library::shared().session()->setTokens(bh::cloud::TokenSet{"bx-ACCESS-1", "bx-REFRESH-1", "bearer", "", "", "", 0});
        wrapper = std::make_shared<BoxWrapper>(info);
        wrapper->setDelegate(delegate);
    }
    // Checks run after every test of the fixture: tokens stay out of addresses, out of the log and
    // away from the foreign host. A test that calls clearRequests() hides the earlier requests
    // from these loops.
    void TearDown() override {
        // The dummy tokens all start with "bx-", so one search finds access and refresh tokens
        // alike.
        for (const MockRequest& r : mock.requests()) EXPECT_EQ((r.path + r.query).find("bx-"), std::string::npos);
        for (const MockRequest& r : foreign.requests()) EXPECT_FALSE(r.hasHeader("Authorization")) << r.path;
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find("bx-ACCESS"), std::string::npos) << line;
            EXPECT_EQ(line.find("bx-REFRESH"), std::string::npos) << line;
        }
        // Signing out empties the shared session, and the reset undoes the screen scale set by the
        // preview test. Without both, one test's state would reach the next.
        wrapper->signOut();
        bh::DeviceFacts::reset();
    }
    // Builds a folder listing with n files, where number i has id i, name "f<i>.txt" and size i,
    // so a record's position tells its expected values. The extra text is raw JSON put in front of
    // these entries; total_count leaves it out.
    static std::string entries(int n, const std::string& extra = {}) {
        Json e = Json::array();
        for (int i = 0; i < n; ++i)
            e.push_back(Json{{"type", "file"}, {"id", std::to_string(i)}, {"name", "f" + std::to_string(i) + ".txt"},
                             {"size", i}, {"modified_at", "2019-07-08T09:10:11-07:00"}});
        std::string s = e.dump();
        // Index 1 is just behind the opening bracket. The comma is added only if a generated entry
        // follows, so n = 0 gives "[extra]" and still parses.
        if (!extra.empty()) s.insert(1, extra + (n ? "," : ""));
        return R"({"total_count":)" + std::to_string(n) + R"(,"entries":)" + s + "}";
    }
};

}  // namespace

TEST_F(BoxTest, ListingTakesOnePageAndSkipsWebLinks) {
    EXPECT_EQ(BoxWrapper::rootFolder()->identifier, "0");
    EXPECT_EQ(BoxWrapper::rootFolder()->name, "Box");
    // The answer holds as many entries as the request's limit allows, up to 1500, and ignores the
    // offset. A count of 1000 therefore shows a limit of 1000 and a single page; a second request
    // would add another full batch.
    mock.on("GET", "/2.0/folders/0/items", [](const MockRequest& r) {
        const int limit = std::stoi(r.param("limit"));
        return MockAnswer::json(entries(std::min(1500, limit)));
    });
    wrapper->contentsOfDirectoryAtPath(BoxWrapper::rootFolder());
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records);
    EXPECT_TRUE(r->onMainThread);
    EXPECT_EQ(r->records->size(), 1000u);
    const MockRequest q = mock.requests()[0];
    EXPECT_EQ(q.param("fields"), "size,name,modified_at");
    EXPECT_EQ(q.param("offset"), "0");
    EXPECT_EQ(q.header("Authorization"), "Bearer bx-ACCESS-1");
    // Entry 3 was generated as id "3", name "f3.txt" and size 3. The record's path is the id as
    // well, not the name.
    const bh::BHMetadata& m = *(*r->records)[3];
    EXPECT_EQ(m.identifier, "3");
    EXPECT_EQ(m.path, "3");
    EXPECT_EQ(m.fileSizeInBytes, 3);
    EXPECT_EQ(m.fileExtension, "txt");
    // 09:10:11 at offset -07:00 is 16:10:11 UTC, which is 1562602211 seconds since the epoch, kept
    // in milliseconds.
    EXPECT_EQ(m.timestamp, 1562602211000);
    EXPECT_EQ(m.protocolType, 5);
    EXPECT_TRUE(m.serverID.empty());

    delegate->clear();
    mock.on("GET", "/2.0/folders/9/items",
            MockAnswer::json(R"({"entries":[{"type":"web_link","id":"w","name":"site"},{"type":"file","id":"f","name":"a"},)"
                             R"({"type":"folder","id":"d","name":"sub","size":5}]})"));
    wrapper->contentsOfDirectoryAtPath(bhtest::record("9", true, "9"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records);
    // Three entries come in and the web link is dropped. The file and the folder keep their order,
    // so the folder is at index 1.
    ASSERT_EQ(r->records->size(), 2u);
    EXPECT_TRUE((*r->records)[1]->isDir);
    // The answer gives the folder a size of 5, but a folder's record carries no size.
    EXPECT_FALSE((*r->records)[1]->fileSizeInBytes);
}

// The same folder fails twice with the same error, and each attempt must produce its own report
// and raise the failure count, so repeated errors are not merged.
TEST_F(BoxTest, EveryFailedListingIsReported) {
    mock.on("GET", "/2.0/folders/7/items", MockAnswer::json(R"({"type":"error","status":404,"code":"not_found","message":"Not Found"})", 404));
    for (int i = 1; i <= 2; ++i) {
        wrapper->contentsOfDirectoryAtPath(bhtest::record("7", true, "7"));
        // The argument is the number of final reports to wait for, counted since the delegate was
        // last cleared.
        auto r = delegate->waitFinal(static_cast<std::size_t>(i));
        ASSERT_TRUE(r && r->error) << i;
        EXPECT_EQ(r->error->code, 404);
        EXPECT_EQ(r->error->description, "Not Found");
        EXPECT_FALSE(r->records);
    }
    EXPECT_EQ(wrapper->failureCount(), 2);
    // The synchronous form gives an empty list.
    std::optional<bh::MetadataList> got;
    // The blocking call gets a thread of its own, because listing reports arrive on the main
    // thread, which has to stay free in runUntil to deliver them.
    std::thread caller([&] {
        bh::OptionalError e;
        got = wrapper->contentsOfDirectoryAtPathSync(bhtest::record("7", true, "7"), e);
    });
    platform::dispatch::runUntil([&] { return delegate->finals().size() == 3; }, std::chrono::seconds(10));
    // The list is written by the other thread, so it may be read only after the join.
    caller.join();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
}

// Follows one listing through a refresh: the old access token gets a 401, the refresh token buys a
// new pair, the listing is sent again, and both new tokens replace the stored ones.
TEST_F(BoxTest, ExpiredTokenRefreshesAndTheRotatedTokenIsKept) {
    // Sign in first, so the session keeps its tokens for this connection.
    mock.on("GET", "/2.0/users/me", MockAnswer::json(R"({"login":"ann@example.com"})"));
    // A saver that does nothing keeps this sign-in from reaching the installed one, which is put
    // back below.
    auto oldSaver = bh::cloud::setConnectionSaver([](const std::shared_ptr<bh::ServerInfo>&) {});
    wrapper->boxAPIAuthenticationDidSucceed(bh::cloud::TokenSet{"bx-ACCESS-1", "bx-REFRESH-1", "bearer", "", "", "", 0});
    const auto store = bh::cloud::SecretStore::standard();
    const std::string refreshItem = BoxWrapper::secretItemName(BoxWrapper::kAuthTokenKey, "box-1");
    // The sign-in may still be at work when the call returns. The stored refresh token marks that
    // the session is tied to this connection; the short settle lets the rest finish before the
    // saver and the routes change.
    platform::dispatch::runUntil([&] { return store->load(refreshItem).has_value(); }, std::chrono::seconds(5));
    bhtest::settle(std::chrono::milliseconds(50));
    bh::cloud::setConnectionSaver(oldSaver);

    mock.on("GET", "/2.0/folders/0/items", [](const MockRequest& r) {
        // Only the second token is accepted, so a listing with records proves that the request was
        // repeated with the refreshed token.
        if (r.header("Authorization") != "Bearer bx-ACCESS-2") return MockAnswer::json(R"({"type":"error","status":401})", 401);
        return MockAnswer::json(entries(1));
    });
    mock.on("POST", "/oauth2/token", MockAnswer::json(R"({"access_token":"bx-ACCESS-2","refresh_token":"bx-REFRESH-2","expires_in":3600})"));
    wrapper->contentsOfDirectoryAtPath(BoxWrapper::rootFolder());
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records);
    EXPECT_EQ(r->records->size(), 1u);
    const std::string form = mock.requestsTo("/oauth2/token")[0].body;
    EXPECT_NE(form.find("refresh_token=bx-REFRESH-1"), std::string::npos);
    EXPECT_NE(form.find("client_secret=dummy-secret"), std::string::npos);
    // Box replaces the refresh token with each use. If the old one stayed in the store, the next
    // refresh would send a spent token.
    EXPECT_EQ(store->load(refreshItem), "bx-REFRESH-2");
    EXPECT_EQ(store->load(BoxWrapper::secretItemName(BoxWrapper::kAccessTokenKey, "box-1")), "bx-ACCESS-2");
}

// Runs the whole sign-in: prompt, code exchange, account name, saved connection. Tokens must land
// in the secret store and nowhere in the connection's properties.
TEST_F(BoxTest, SignInKeepsTokensInTheSecretStoreOnlyAndSignOutRemovesThem) {
    mock.on("POST", "/oauth2/token", [](const MockRequest& r) {
        // Tokens are given only for the code that the prompt returned, so the exchange must really
        // carry it.
        if (r.body.find("code=BOXCODE") == std::string::npos) return MockAnswer::json("{}", 400);
        return MockAnswer::json(R"({"access_token":"bx-ACCESS-7","refresh_token":"bx-REFRESH-7","expires_in":3600})");
    });
    mock.on("GET", "/2.0/users/me", MockAnswer::json(R"({"login":"bob@example.com"})"));
    // Plays the browser: it copies the state out of the authorization address and returns the
    // redirect address with a code. The value starts 6 characters after the match, the length of
    // "state=", and ends at the next "&".
    auto oldPrompt = bh::cloud::setSignInPrompt([](const std::string& address, bh::cloud::LoopbackRedirectListener& l) {
        const auto at = address.find("state=");
        return std::optional<std::string>(l.redirectUri() + "?code=BOXCODE&state=" + address.substr(at + 6, address.find('&', at) - at - 6));
    });
    std::vector<std::shared_ptr<bh::ServerInfo>> saved;
    auto oldSaver = bh::cloud::setConnectionSaver([&](const std::shared_ptr<bh::ServerInfo>& i) { saved.push_back(i); });
    // A token left in the connection's properties would be saved along with them, so a successful
    // sign-in has to remove it.
    info->setValue(std::string("stale"), BoxWrapper::kAuthTokenKey);
    wrapper->signIn(nullptr);
    platform::dispatch::runUntil([&] { return !saved.empty(); }, std::chrono::seconds(10));
    bh::cloud::setSignInPrompt(oldPrompt);
    bh::cloud::setConnectionSaver(oldSaver);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]->displayName(), "bob@example.com");
    EXPECT_EQ(saved[0]->protocolType(), 5);
    for (const auto& [k, v] : saved[0]->props()) EXPECT_EQ(v.find("bx-"), std::string::npos) << k;
    EXPECT_FALSE(saved[0]->valueForKey(BoxWrapper::kAuthTokenKey));
    const auto store = bh::cloud::SecretStore::standard();
    EXPECT_EQ(store->load(BoxWrapper::secretItemName(BoxWrapper::kAuthTokenKey, "box-1")), "bx-REFRESH-7");
    EXPECT_EQ(store->load(BoxWrapper::secretItemName(BoxWrapper::kAccessTokenKey, "box-1")), "bx-ACCESS-7");
    // The account name must be asked for with the token just received, not with the one from
    // SetUp.
    EXPECT_EQ(mock.requestsTo("/2.0/users/me")[0].header("Authorization"), "Bearer bx-ACCESS-7");

    // Signing out clears the two stored items and the session in memory. TearDown signs out once
    // more, so a second call has to be harmless.
    wrapper->signOut();
    EXPECT_FALSE(store->load(BoxWrapper::secretItemName(BoxWrapper::kAuthTokenKey, "box-1")));
    EXPECT_FALSE(store->load(BoxWrapper::secretItemName(BoxWrapper::kAccessTokenKey, "box-1")));
    EXPECT_FALSE(bh::cloud::box::Library::shared().session()->hasTokens());
}

TEST_F(BoxTest, CreateFolderMaps409) {
    // The three answers are used up in this order: created, name in use, access denied.
    mock.once("POST", "/2.0/folders", MockAnswer::json(R"({"type":"folder","id":"55"})", 201));
    mock.once("POST", "/2.0/folders", MockAnswer::json(R"({"type":"error","status":409,"code":"item_name_in_use"})", 409));
    mock.once("POST", "/2.0/folders", MockAnswer::json(R"({"type":"error","status":403,"message":"Access denied"})", 403));
    // The path holds the parent's id before the slash and the new name after it, so "12/New"
    // becomes name "New" under parent "12".
    auto folder = bhtest::record("12/New", true, "", "New");
    bool ok = false;
    std::thread caller([&] {
        bh::OptionalError e;
        ok = wrapper->createFolderSync(folder, e);
    });
    platform::dispatch::runUntil([&] { return delegate->finals().size() == 1; }, std::chrono::seconds(10));
    caller.join();
    EXPECT_TRUE(ok);
    // The id from the answer is written into the caller's own record, which can then be used to
    // address the new folder.
    EXPECT_EQ(folder->identifier, "55");
    EXPECT_EQ(delegate->finals()[0].path, "12/New");
    EXPECT_EQ(Json::parse(mock.requests()[0].body), Json::parse(R"({"name":"New","parent":{"id":"12"}})"));
    wrapper->createFolder(bhtest::record("12/New", true, "", "New"));
    auto r = delegate->waitFinal(2);
    ASSERT_TRUE(r && r->error);
    // A 409 is turned into an error of the domain "BH" with a text naming the folder. Other
    // statuses, such as the 403 below, keep the service's domain and code.
    EXPECT_EQ(r->error->domain, "BH");
    EXPECT_EQ(r->error->code, 409);
    EXPECT_EQ(r->error->description, "Folder 'New' already exists!");
    wrapper->createFolder(bhtest::record("12/New", true, "", "New"));
    r = delegate->waitFinal(3);
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->domain, "BoxAPI");
    EXPECT_EQ(r->error->code, 403);
}

TEST_F(BoxTest, DeletionsReportTheirFirstFailure) {
    mock.on("DELETE", "/2.0/folders/d1", MockAnswer::json("", 204));
    mock.on("DELETE", "/2.0/files/f1", MockAnswer::json("", 204));
    mock.on("DELETE", "/2.0/files/f2", MockAnswer::json(R"({"type":"error","status":404,"message":"Not Found"})", 404));
    // The record's directory flag chooses the route: d1 goes to /folders and f1 to /files.
    const bh::MetadataList ok = {bhtest::record("d1", true, "d1"), bhtest::record("f1", false, "f1")};
    wrapper->deleteWithMetadata(ok);
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records);
    EXPECT_FALSE(r->error);
    // Box refuses to delete a folder that still has content unless the request is recursive.
    EXPECT_EQ(mock.requestsTo("/2.0/folders/d1")[0].param("recursive"), "true");
    wrapper->deleteWithMetadata({bhtest::record("f2", false, "f2"), bhtest::record("f1", false, "f1")});
    r = delegate->waitFinal(2);
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, 404);
    EXPECT_FALSE(r->records);
    // The failed batch holds two items but may give one report only. The wait leaves time for a
    // stray one to show before the total of 2, one per batch, is checked.
    bhtest::settle();
    EXPECT_EQ(delegate->finals().size(), 2u);
}

// The content route answers with a redirect, and the wrapper must hand out its target as the
// streamable link. The target host sees exactly one request, and TearDown checks that it came
// without a token.
TEST_F(BoxTest, StreamLinkIsTheRedirectTargetAndGetsNoToken) {
    mock.on("GET", "/2.0/files/77/content", MockAnswer::redirect(foreign.base() + "/d/77?sig=abc"));
    foreign.on("GET", "/d/77", MockAnswer::json(std::string(1 << 20, 'c')));
    wrapper->loadStreamableURLForFile(bhtest::record("77", false, "77"));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->extra) << (r && r->error ? r->error->localizedDescription() : "");
    EXPECT_EQ(*r->extra, foreign.base() + "/d/77?sig=abc");
    EXPECT_EQ(r->path, "77");
    ASSERT_EQ(foreign.requests().size(), 1u);
    EXPECT_EQ(mock.requests()[0].header("Authorization"), "Bearer bx-ACCESS-1");

    mock.on("GET", "/2.0/files/78/content", MockAnswer::json(R"({"type":"error","status":404,"message":"Not Found"})", 404));
    wrapper->loadStreamableURLForFile(bhtest::record("78", false, "78"));
    r = delegate->waitFinal(2);
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, 404);
    EXPECT_FALSE(r->extra);
}

TEST_F(BoxTest, TransfersAndPreviews) {
    std::string data(100000, 'b');
    mock.on("GET", "/2.0/files/5/content", MockAnswer::redirect(foreign.base() + "/dl/5"));
    foreign.on("GET", "/dl/5", MockAnswer::json(data));
    auto f = bhtest::record("5", false, "5", "five.bin");
    f->timestamp = 1300000000000;
    // The target already holds other text, so the download has to replace the file and not append
    // to it.
    bhtest::writeFile(tmp.sub("five.bin"), "old");
    wrapper->startDownload(f, tmp.sub("five.bin"));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_EQ(bhtest::readFile(tmp.sub("five.bin")), data);
    struct stat st {};
    ::stat(tmp.sub("five.bin").c_str(), &st);
    // The record's time is in milliseconds and the file's in seconds: 1300000000000 becomes
    // 1300000000.
    EXPECT_EQ(st.st_mtime, 1300000000);

    mock.on("POST", "/api/2.0/files/content", MockAnswer::json(R"({"entries":[{"type":"file","id":"u1"}]})", 201));
    mock.on("POST", "/api/2.0/files/old9/content", MockAnswer::json(R"({"entries":[{"type":"file","id":"old9"}]})", 201));
    bhtest::writeFile(tmp.sub("up.txt"), "upload me");
    wrapper->startUploadLocalFile(tmp.sub("up.txt"), bhtest::record("33", true, "33"));
    r = delegate->waitFinal(2);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_EQ(r->path, "33");
    const MockRequest up = mock.requestsTo("/api/2.0/files/content")[0];
    EXPECT_NE(up.header("Content-Type").find("multipart/form-data"), std::string::npos);
    ASSERT_EQ(up.parts.count("attributes"), 1u);
    // A part is stored as a pair of file name and content, so second is the JSON text here, and
    // first is the name sent with the file part.
    EXPECT_EQ(Json::parse(up.parts.at("attributes").second), Json::parse(R"({"name":"up.txt","parent":{"id":"33"}})"));
    ASSERT_EQ(up.parts.count("file"), 1u);
    EXPECT_EQ(up.parts.at("file").first, "up.txt");
    EXPECT_EQ(up.parts.at("file").second, "upload me");
    auto folder = bhtest::record("33", true, "33");
    // With the update flag set, the upload goes to the existing file's own content route as a new
    // version instead of creating a file in the folder.
    folder->file_update = true;
    folder->file_update_fileid = "old9";
    wrapper->startUploadLocalFile(tmp.sub("up.txt"), folder);
    r = delegate->waitFinal(3);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_EQ(mock.requestsTo("/api/2.0/files/old9/content").size(), 1u);

    // Preview size follows the screen scale.
    mock.on("GET", "/2.0/files/5/thumbnail.jpg", MockAnswer::json("JPEG"));
    f->name = "five.jpg";
    // The sizes double from step to step, so a scale of 3 asks for 256 and not for 3 * 64 = 192.
    for (const auto& [scale, size] : {std::pair{1.0, "64"}, std::pair{2.0, "128"}, std::pair{3.0, "256"}}) {
        bh::DeviceFacts facts;
        facts.screenScale = scale;
        bh::DeviceFacts::setCurrent(facts);
        // Emptying the list makes requests()[0] belong to this round and lets the wait below start
        // from a false condition.
        mock.clearRequests();
        bool ok = false;
        std::thread caller([&] { ok = wrapper->startDownloadThumbnailSync(f); });
        platform::dispatch::runUntil([&] { return !mock.requests().empty(); }, std::chrono::seconds(10));
        // Gives work that still needs this thread a chance to run before join() blocks it.
        bhtest::settle(std::chrono::milliseconds(100));
        caller.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(mock.requests()[0].param("min_width"), size);
        EXPECT_EQ(mock.requests()[0].param("min_height"), size);
    }
    // The cached name is "thumb_", the id, "_", the full file name and another ".jpg", hence the
    // doubled extension.
    EXPECT_EQ(bhtest::readFile(bh::FileService::cachePathForMetadata(f, info) + "/thumb_5_five.jpg.jpg"), "JPEG");
    // A failing preview leaves no file.
    mock.on("GET", "/2.0/files/5/thumbnail.jpg", MockAnswer::dropped());
    // Starts as true, so that false can only come from the call.
    bool ok = true;
    std::thread caller([&] { ok = wrapper->startDownloadThumbnailSync(f); });
    // The last round's request is still recorded, so a count above 1 means that the failing
    // preview has reached the mock.
    platform::dispatch::runUntil([&] { return mock.requests().size() > 1; }, std::chrono::seconds(10));
    bhtest::settle(std::chrono::milliseconds(200));
    caller.join();
    EXPECT_FALSE(ok);
    // The rounds above left a good preview under this very name; it must be gone too after the
    // failure.
    EXPECT_FALSE(std::filesystem::exists(bh::FileService::cachePathForMetadata(f, info) + "/thumb_5_five.jpg.jpg"));
}

TEST_F(BoxTest, CopyMoveRenameAndSearch) {
    mock.on("POST", "/2.0/files/f1/copy", MockAnswer::json(R"({"type":"file","id":"f9"})", 201));
    mock.on("POST", "/2.0/folders/d1/copy", MockAnswer::json(R"({"type":"folder","id":"d9"})", 201));
    mock.on("PUT", "/2.0/files/f1", MockAnswer::json(R"({"type":"file","id":"f1"})"));
    mock.on("PUT", "/2.0/folders/d1", MockAnswer::json(R"({"type":"error","status":409,"message":"Conflict"})", 409));
    auto file = bhtest::record("f1", false, "f1", "a.txt");
    auto dir = bhtest::record("d1", true, "d1", "dir");
    auto dest = bhtest::record("t", true, "t");
    wrapper->copyFrom(file, dest);
    wrapper->copyFrom(dir, dest);
    wrapper->moveFrom(file, dest);
    wrapper->renameFrom(dir, bhtest::record("d1", true, "d1", "renamed"));
    // Four operations are started without waiting in between. Their reports may come in any order,
    // so the errors are counted rather than looked up by position; only the folder's rename is
    // answered with a 409.
    ASSERT_TRUE(delegate->waitFinal(4));
    int errors = 0;
    for (const bhtest::Report& x : delegate->finals()) errors += x.error.has_value();
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(Json::parse(mock.requestsTo("/2.0/files/f1/copy")[0].body), Json::parse(R"({"parent":{"id":"t"}})"));
    // Move and rename both send a PUT to the item's own address and differ in the body alone: a
    // new parent moves it, a new name renames it.
    EXPECT_EQ(Json::parse(mock.requestsTo("/2.0/files/f1")[0].body), Json::parse(R"({"parent":{"id":"t"}})"));
    EXPECT_EQ(Json::parse(mock.requestsTo("/2.0/folders/d1")[0].body), Json::parse(R"({"name":"renamed"})"));

    delegate->clear();
    mock.on("GET", "/2.0/search", MockAnswer::json(R"({"entries":[{"type":"folder","id":"x","name":"match"},{"type":"file","id":"y","name":"match.txt"}]})"));
    wrapper->searchContentsWithPath(nullptr, "match & more");
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records);
    // Of the two matches only the file is kept; folders are dropped from search results.
    ASSERT_EQ(r->records->size(), 1u);
    EXPECT_EQ((*r->records)[0]->identifier, "y");
    EXPECT_EQ(r->state, 1);
    EXPECT_TRUE(r->onMainThread);
    const MockRequest q = mock.requestsTo("/2.0/search")[0];
    // The "&" must be escaped in the address, or the query would end at "match ".
    EXPECT_EQ(q.param("query"), "match & more");
    EXPECT_EQ(q.param("limit"), "200");
    EXPECT_EQ(q.param("offset"), "0");
    delegate->clear();
    mock.on("GET", "/2.0/search", MockAnswer::json("", 500));
    wrapper->searchContentsWithPath(nullptr, "x");
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    // A failed search reports an error together with an empty list, unlike a failed listing, which
    // has no list at all. The state is 1 in both outcomes.
    EXPECT_TRUE(r->records->empty());
    EXPECT_EQ(r->state, 1);
}

TEST(BoxRules, Factory) {
    // The factory can make a Box wrapper for type 5 only once the cloud wrappers are registered.
    bh::cloud::registerCloudWrappers();
    EXPECT_TRUE(std::dynamic_pointer_cast<BoxWrapper>(bh::WrapperFactory::createWrapper(5, bhtest::connection(5, "x"))));
    EXPECT_EQ(BoxWrapper::secretItemName(BoxWrapper::kAuthTokenKey, "S"), "BOX_AUTH_TOKEN_S");
}
