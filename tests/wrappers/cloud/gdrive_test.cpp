// The Google Drive wrapper against a loopback mock of the Drive v3 routes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/FileService.hpp"
#include "core/WrapperFactory.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/wrappers/cloud/CloudMock.hpp"
#include "tests/wrappers/cloud/CloudTestSupport.hpp"
#include "wrappers/cloud/SecretStore.hpp"
#include "wrappers/cloud/gdrive/GoogleDocsWrapper.hpp"

using bhtest::MockAnswer;
using bhtest::MockRequest;
using bh::cloud::Json;
using bh::GoogleDocsWrapper;

namespace {

// Later tokens in these tests keep the same prefix, as in "gd-ACCESS-2", so the prefix search in
// TearDown covers refreshed tokens as well as this one.
constexpr const char* kAccess = "gd-ACCESS-1";
constexpr const char* kRefresh = "gd-REFRESH-1";

// Gives each test its own connection id, "gd-1", then "gd-2" and so on. The keychain key is built
// from that id and the service table is shared by the whole process, so a repeated id could pick
// up the sign-in of an earlier test.
int g_serial = 0;

// Runs a signed-in wrapper against two loopback servers: mock plays Google, foreign plays any
// other host. Member order matters, because members are built from top to bottom: the service
// addresses need the running mock, and the connection must exist before SetUp stores tokens for
// it. Tests call the wrapper and then read two records of what happened, the requests in the mocks
// and the reports in the delegate.
class DriveTest : public ::testing::Test, protected bhtest::CloudTestEnv {
protected:
    bhtest::CloudMock mock;
    bhtest::CloudMock foreign{"127.0.0.2"};
    // Points the file, upload, authorization and token addresses of the service at the mock for
    // the life of the fixture. It calls mock.base(), so it has to stay below mock.
    bhtest::ServiceAtMock at{bh::cloud::Service::GoogleDrive,
                             {mock.base() + "/drive/v3", mock.base() + "/upload/drive/v3", mock.base() + "/auth",
                              mock.base() + "/token"}};
    // Collects the log lines written during the test, which TearDown then searches for tokens.
    platform::log::Capture log;
    std::shared_ptr<bh::ServerInfo> info = bhtest::connection(2, "gd-" + std::to_string(++g_serial));
    std::shared_ptr<bhtest::RecordingDelegate> delegate = std::make_shared<bhtest::RecordingDelegate>();
    std::shared_ptr<GoogleDocsWrapper> wrapper;

    // The tokens go into the keychain before the wrapper is made, so the wrapper starts out signed
    // in. The ASSERT ends SetUp early if saving fails, and then no wrapper is made.
    void SetUp() override {
        std::filesystem::create_directories(tmp.sub("container"));
        bh::cloud::TokenSet t{kAccess, kRefresh, "Bearer", "drive", "ann@example.com", "dummy-client", 0};
        ASSERT_TRUE(GoogleDocsWrapper::saveAuthIntoKeychain(t, info.get()));
        makeWrapper();
    }
    // Kept apart from SetUp so that a test can build a second wrapper on the same connection, for
    // example after a sign-out, and see what a fresh one finds in the store.
    void makeWrapper() {
        wrapper = std::make_shared<GoogleDocsWrapper>(info);
        wrapper->setDelegate(delegate);
    }
    // Checks the token rules after each test of the fixture, whatever that test was about: tokens
    // stay out of addresses and log lines, and requests to the foreign host carry no Authorization
    // header. A new test gets these checks without any code of its own.
    void TearDown() override {
        for (const MockRequest& r : mock.requests()) {
            EXPECT_EQ((r.path + r.query + r.body).find("gd-ACCESS"), std::string::npos) << r.path;
            // The body is left out here on purpose, since a token refresh has to post the refresh
            // token in its form. The access token has no such exception and is searched for in the
            // body too.
            EXPECT_EQ((r.path + r.query).find("gd-REFRESH"), std::string::npos) << r.path;
        }
        for (const MockRequest& r : foreign.requests()) EXPECT_FALSE(r.hasHeader("Authorization")) << r.path;
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find("gd-ACCESS"), std::string::npos) << line;
            EXPECT_EQ(line.find("gd-REFRESH"), std::string::npos) << line;
        }
        // Removes the stored sign-in of this connection, so nothing is left in the secret store
        // for later tests.
        wrapper->signOut();
    }
    // Builds one file entry of a Drive answer. The parts are pasted in without escaping, so a name
    // with a double quote would break the JSON, and extra must start with its own comma, as in
    // R"(,"size":"0")".
    static std::string file(const std::string& id, const std::string& name, const std::string& mime,
                            const std::string& extra = {}) {
        return R"({"id":")" + id + R"(","name":")" + name + R"(","mimeType":")" + mime + R"(")" + extra + "}";
    }
};

}  // namespace

TEST_F(DriveTest, RootListingPutsTheVirtualFoldersFirstAndJoinsPages) {
    // Serves two pages from one route: a request without pageToken gets the first page and the
    // token P2, and a request with a token gets the last page, which names no further one.
    mock.on("GET", "/drive/v3/files", [](const MockRequest& r) {
        if (r.param("pageToken").empty())
            return MockAnswer::json(R"({"kind":"drive#fileList","nextPageToken":"P2","files":[)" +
                                    file("f1", "Report.docx", "application/msword",
                                         R"(,"fileExtension":"docx","size":"2048","modifiedTime":"2022-01-02T03:04:05.250Z","webContentLink":"https://drive.example/f1","thumbnailLink":"https://lh.example/t1")") +
                                    "," + file("d1", "Folder", "application/vnd.google-apps.FOLDER") + "]}");
        return MockAnswer::json(R"({"files":[)" + file("g1", "Plan", "application/vnd.google-apps.document", R"(,"size":"0")") +
                                "," + file("e1", "noext", "text/plain", R"(,"fileExtension":"")") + "," +
                                file("n1", " pic . jpg ", "image/jpeg") + "]}");
    });
    wrapper->contentsOfDirectoryAtPath(GoogleDocsWrapper::rootFolder());
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records) << (r && r->error ? r->error->localizedDescription() : "");
    const bh::MetadataList& m = *r->records;
    // Two virtual folders, two entries from the first page and three from the second make seven.
    // The fixed indexes below rely on this order.
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(m[0]->identifier, GoogleDocsWrapper::kStarredId);
    EXPECT_EQ(m[0]->name, "Starred Files");
    EXPECT_EQ(m[1]->identifier, GoogleDocsWrapper::kAllFilesId);
    EXPECT_EQ(m[1]->name, "All Files (+Shared)");
    EXPECT_TRUE(m[0]->isDir && m[1]->isDir);
    EXPECT_EQ(m[2]->identifier, "f1");
    EXPECT_EQ(m[2]->fileExtension, "docx");
    EXPECT_EQ(m[2]->fileSizeInBytes, 2048);
    // Timestamps are in milliseconds: 2022-01-02T03:04:05Z is 1641092645 seconds, and the fraction
    // .250 adds 250.
    EXPECT_EQ(m[2]->timestamp, 1641092645250);
    EXPECT_EQ(m[2]->gdocs_editlink, "https://drive.example/f1");
    EXPECT_EQ(m[2]->gdriveThumbnailLink, "https://lh.example/t1");
    EXPECT_EQ(m[2]->serverID, info->serverID());
    // The mock spells the folder type with "FOLDER" in capitals, so this also holds the type
    // comparison to ignoring case.
    EXPECT_TRUE(m[3]->isDir);
    // A native Google document has no file content of its own and is fetched as a PDF export,
    // hence this extension. Its reported size "0" is treated as unknown, not as an empty file.
    EXPECT_EQ(m[4]->fileExtension, "export.pdf");
    EXPECT_FALSE(m[4]->fileSizeInBytes);
    // An extension the server gives as empty is kept empty. The next record has no fileExtension
    // field at all, so its extension comes from the name " pic . jpg " with the spaces trimmed
    // off.
    EXPECT_EQ(m[5]->fileExtension, "");
    EXPECT_EQ(m[6]->fileExtension, "jpg");
    const auto reqs = mock.requestsTo("/drive/v3/files");
    ASSERT_EQ(reqs.size(), 2u);
    // The query is compared character by character, including the two spaces before "and".
    EXPECT_EQ(reqs[0].param("q"), "'root' in parents  and trashed=false");
    EXPECT_EQ(reqs[0].param("fields"),
              "nextPageToken,kind,files(originalFilename, fileExtension,size,mimeType,id,kind,name,modifiedTime,"
              "webViewLink,thumbnailLink,trashed,webContentLink)");
    EXPECT_EQ(reqs[0].param("pageSize"), "1000");
    EXPECT_EQ(reqs[1].param("pageToken"), "P2");
    EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kAccess);

    // The starred id in lower case is still starred; the all-files id in another case is a folder id.
    struct Row { std::string id, q; } rows[] = {
        {"starredfiles2224213", "starred=true and trashed=false"},
        {"AllFilesWithShared32124213", "trashed=false"},
        {"allfileswithshared32124213", "'allfileswithshared32124213' in parents  and trashed=false"},
    };
    // Requests and reports are both cleared for each row. Otherwise waitFinal could return the
    // report of the row before, and requests()[0] would still be the older query.
    for (const Row& row : rows) {
        mock.clearRequests();
        delegate->clear();
        wrapper->contentsOfDirectoryAtPath(bhtest::record(row.id, true, row.id));
        ASSERT_TRUE(delegate->waitFinal());
        EXPECT_EQ(mock.requests()[0].param("q"), row.q);
    }
}

TEST_F(DriveTest, SignedOutOrRefusedListings) {
    // The error code and text are expected from the JSON body of the answer, and a refused listing
    // carries no records at all, not an empty list.
    mock.once("GET", "/drive/v3/files", MockAnswer::json(R"({"error":{"code":403,"message":"Rate Limit Exceeded"}})", 403));
    wrapper->contentsOfDirectoryAtPath(bhtest::record("abc", true, "abc"));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_FALSE(r->records);
    EXPECT_EQ(r->error->code, 403);
    EXPECT_EQ(r->error->description, "Rate Limit Exceeded");

    wrapper->signOut();
    EXPECT_FALSE(bh::cloud::SecretStore::standard()->load(GoogleDocsWrapper::keychainKeyForServerInfo(info.get())));
    // A new wrapper on the same connection has to find out from the store that the sign-in is
    // gone; it cannot rely on anything the old wrapper object remembered.
    makeWrapper();
    delegate->clear();
    mock.clearRequests();
    wrapper->contentsOfDirectoryAtPath(GoogleDocsWrapper::rootFolder());
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->domain, "BH");
    EXPECT_EQ(r->error->code, 6301);
    EXPECT_EQ(r->error->description, "Need sign in.\nPlease try to add the server again.");
    // The error is raised locally: without a sign-in the listing ends before any request goes out.
    EXPECT_TRUE(mock.requests().empty());
}

TEST_F(DriveTest, ExpiredTokenIsRefreshedAndWrittenBack) {
    // Only the second access token is accepted. The listing can succeed only if the wrapper takes
    // the 401, gets a new token from /token and sends the same request again.
    mock.on("GET", "/drive/v3/files", [](const MockRequest& r) {
        if (r.header("Authorization") != "Bearer gd-ACCESS-2")
            return MockAnswer::json(R"({"error":{"code":401,"message":"Invalid Credentials"}})", 401);
        return MockAnswer::json(R"({"files":[]})");
    });
    mock.on("POST", "/token", MockAnswer::json(R"({"access_token":"gd-ACCESS-2","expires_in":3599,"token_type":"Bearer"})"));
    wrapper->contentsOfDirectoryAtPath(bhtest::record("abc", true, "abc"));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records) << (r && r->error ? r->error->localizedDescription() : "");
    const std::string form = mock.requestsTo("/token")[0].body;
    EXPECT_NE(form.find("grant_type=refresh_token"), std::string::npos);
    EXPECT_NE(form.find("refresh_token=gd-REFRESH-1"), std::string::npos);
    EXPECT_NE(form.find("client_id=dummy-client"), std::string::npos);
    // Reads the stored item, not the wrapper's memory, because a refreshed token that is not
    // written back would be lost with the wrapper.
    const auto item = bh::cloud::SecretStore::standard()->load(GoogleDocsWrapper::keychainKeyForServerInfo(info.get()));
    ASSERT_TRUE(item);
    const auto saved = bh::cloud::TokenSet::fromJson(*item);
    EXPECT_EQ(saved->accessToken, "gd-ACCESS-2");
    // The token answer holds neither a refresh token nor an email, so both must be carried over
    // from the old set. Dropping the refresh token here would leave nothing to renew the next
    // expired access token with.
    EXPECT_EQ(saved->refreshToken, kRefresh);
    EXPECT_EQ(saved->email, "ann@example.com");
}

TEST_F(DriveTest, DownloadLooksUpTheRevisionAndExportsNativeDocuments) {
    std::string data(200000, 'g');
    // The last revision counts: the sizes are 1 and then 200000, and 200000 is what ends up in the
    // record and matches the length of data.
    mock.on("GET", "/drive/v3/files/f1/revisions", MockAnswer::json(R"({"revisions":[{"size":"1"},{"size":"200000"}]})"));
    mock.on("GET", "/drive/v3/files/f1", MockAnswer::json(data));
    MockAnswer pdf = MockAnswer::json("%PDF-1.4");
    // A chunked answer has no Content-Length, so the export offers no size of its own. Together
    // with the slow revision lookup this makes the case where the total stays unknown.
    pdf.chunked = true;
    mock.on("GET", "/drive/v3/files/g1/export", pdf);
    MockAnswer slow = MockAnswer::json(R"({"revisions":[{"size":"5"}]})");
    // Well above the 200 ms wait set further down, so the lookup cannot finish in time. The
    // elapsed time is checked against 1400 ms, just under this delay, which proves that the
    // download did not wait for the answer.
    slow.delayMs = 1500;
    mock.on("GET", "/drive/v3/files/g1/revisions", slow);

    auto f = bhtest::record("f1", false, "f1", "a.bin");
    f->timestamp = 1500000000000;
    wrapper->startDownload(f, tmp.sub("a.bin"));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_EQ(bhtest::readFile(tmp.sub("a.bin")), data);
    EXPECT_EQ(f->fileSizeInBytes, 200000);
    EXPECT_EQ(mock.requestsTo("/drive/v3/files/f1")[0].param("alt"), "media");
    EXPECT_EQ(mock.requestsTo("/drive/v3/files/f1/revisions")[0].param("fields"),
              "kind, revisions(kind, id, md5Checksum, size, mimeType, modifiedTime, originalFilename)");
    struct stat st {};
    ::stat(tmp.sub("a.bin").c_str(), &st);
    // The downloaded file takes the modification time of the record, with milliseconds turned into
    // seconds: 1500000000000 becomes 1500000000.
    EXPECT_EQ(st.st_mtime, 1500000000);
    for (const bhtest::Report& p : delegate->reports()) {
        if (p.kind == "dprogress") {
            EXPECT_LE(p.done, p.total);
        }
    }

    // A revision lookup slower than the wait leaves the size unknown and the download goes on.
    GoogleDocsWrapper::setRevisionWait(std::chrono::milliseconds(200));
    delegate->clear();
    auto g = bhtest::record("g1", false, "g1", "Plan");
    g->fileExtension = "export.pdf";
    // A stale size set on purpose. After the lookup times out the record must have no size,
    // because keeping 99 would give progress a wrong total.
    g->fileSizeInBytes = 99;
    const auto t0 = std::chrono::steady_clock::now();
    wrapper->startDownload(g, tmp.sub("plan.pdf"));
    r = delegate->waitFinal();
    // The wait is a static setting that outlives this test, so it is raised again before the first
    // ASSERT, which would return from the test and leave the short wait in place for later ones.
    GoogleDocsWrapper::setRevisionWait(std::chrono::seconds(10));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));
    EXPECT_FALSE(g->fileSizeInBytes);
    EXPECT_EQ(mock.requestsTo("/drive/v3/files/g1/export")[0].param("mimeType"), "application/pdf");
    EXPECT_EQ(bhtest::readFile(tmp.sub("plan.pdf")), "%PDF-1.4");
    // No size anywhere: no progress at all.
    for (const bhtest::Report& p : delegate->reports()) EXPECT_NE(p.kind, "dprogress");

    // A refused download: the client's error, with the target path.
    delegate->clear();
    mock.on("GET", "/drive/v3/files/x1", MockAnswer::json(R"({"error":{"code":404,"message":"File not found: x1."}})", 404));
    wrapper->startDownload(bhtest::record("x1", false, "x1", "x"), tmp.sub("x"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->path, tmp.sub("x"));
    EXPECT_EQ(r->error->code, 404);
    EXPECT_EQ(r->error->description, "File not found: x1.");
}

TEST_F(DriveTest, UploadsCreateOrReplaceThroughAResumableSession) {
    // The first step of a resumable upload sends only metadata, and its answer names the session
    // address in the Location header. The ids U1 and U2 tell the create session from the replace
    // session.
    mock.on("POST", "/upload/drive/v3/files", [&](const MockRequest&) {
        MockAnswer a = MockAnswer::json("");
        a.headers.emplace_back("Location", mock.base() + "/upload/drive/v3/files?uploadType=resumable&upload_id=U1");
        return a;
    });
    mock.on("PATCH", "/upload/drive/v3/files/old1", [&](const MockRequest&) {
        MockAnswer a = MockAnswer::json("");
        a.headers.emplace_back("Location", mock.base() + "/upload/drive/v3/files?uploadType=resumable&upload_id=U2");
        return a;
    });
    mock.on("PUT", "/upload/drive/v3/files", MockAnswer::json(R"({"id":"new1"})"));
    const std::string local = tmp.sub("Photo.JPG");
    bhtest::writeFile(local, std::string(70000, 'p'));
    wrapper->startUploadLocalFile(local, bhtest::record("fold", true, "fold"));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_FALSE(r->path);
    auto start = mock.requestsTo("/upload/drive/v3/files");
    // The starting POST and the PUT with the content share one path, so both appear in this list
    // in the order they were sent.
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(start[0].param("uploadType"), "resumable");
    // Both sides are parsed before the comparison, so key order and spacing do not matter, while
    // an extra or missing key still fails.
    EXPECT_EQ(Json::parse(start[0].body), Json::parse(R"({"name":"Photo.JPG","originalFilename":"Photo.JPG","parents":["fold"]})"));
    EXPECT_EQ(start[0].header("X-Upload-Content-Type"), "image/jpeg");
    EXPECT_EQ(start[1].method, "PUT");
    EXPECT_EQ(start[1].param("upload_id"), "U1");
    EXPECT_EQ(start[1].body.size(), 70000u);

    // file_update replaces the content of the file named by file_update_fileid.
    delegate->clear();
    mock.clearRequests();
    auto folder = bhtest::record("fold", true, "fold");
    // With these two fields set, the folder record no longer means "create a file here". The
    // session starts with a PATCH on old1, and its body has no parents, so the file's place is not
    // part of the request.
    folder->file_update = true;
    folder->file_update_fileid = "old1";
    wrapper->startUploadLocalFile(local, folder);
    r = delegate->waitFinal();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_EQ(Json::parse(mock.requestsTo("/upload/drive/v3/files/old1")[0].body),
              Json::parse(R"({"name":"Photo.JPG","originalFilename":"Photo.JPG"})"));

    // Refused: GoogleDocs 1001 without text; unreadable local file: 1001 with the path.
    delegate->clear();
    // Replaces the earlier PUT answer. The session start still succeeds, so this failure happens
    // while the content is being sent.
    mock.on("PUT", "/upload/drive/v3/files", MockAnswer::json(R"({"error":{"code":500,"message":"Backend Error"}})", 500));
    wrapper->startUploadLocalFile(local, bhtest::record("fold", true, "fold"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->domain, "GoogleDocs");
    EXPECT_EQ(r->error->code, 1001);
    // The server's text "Backend Error" is not passed on, so a caller has only the domain and the
    // code to go by.
    EXPECT_FALSE(r->error->description);
    delegate->clear();
    wrapper->startUploadLocalFile(tmp.sub("missing.txt"), bhtest::record("fold", true, "fold"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->description, "cannot read file " + tmp.sub("missing.txt"));

    // The lookup ignores case, as "JPG" and "Tab" show, and knows the compound "export.pdf" as a
    // whole. Unknown and empty extensions give no type at all, not a generic one.
    struct Row { const char* ext; std::optional<std::string> mime; } rows[] = {
        {"JPG", "image/jpeg"}, {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"Tab", "text/tab-separated-values"}, {"export.pdf", "application/pdf"}, {"xyz", std::nullopt}, {"", std::nullopt}};
    for (const Row& row : rows) EXPECT_EQ(GoogleDocsWrapper::getMIMETypeForExtension(row.ext), row.mime) << row.ext;
}

TEST_F(DriveTest, FolderDeleteCopyMoveRename) {
    mock.on("POST", "/drive/v3/files", MockAnswer::json(R"({"id":"nf1","name":"New"})"));
    // The identifier is empty because the folder does not exist yet. The parent comes from the
    // path: "abc/New" is split into the parent id "abc" and the new name.
    auto created = bhtest::record("abc/New", true, "", "New");
    bool ok = false;
    // The synchronous call blocks its caller, so it runs on its own thread while this one keeps
    // the dispatch queue going with runUntil. The result in ok is read only after join, which also
    // keeps the two threads from touching it at once.
    std::thread caller([&] {
        bh::OptionalError e;
        ok = wrapper->createFolderSync(created, e);
    });
    platform::dispatch::runUntil([&] { return !delegate->finals().empty(); }, std::chrono::seconds(10));
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(Json::parse(mock.requestsTo("/drive/v3/files")[0].body),
              Json::parse(R"({"name":"New","originalFilename":"New","mimeType":"application/vnd.google-apps.folder","parents":["abc"]})"));
    // The caller's own record is updated in place: the id from the answer replaces both the empty
    // identifier and the provisional path "abc/New".
    EXPECT_EQ(created->identifier, "nf1");
    EXPECT_EQ(created->path, "nf1");
    EXPECT_EQ(delegate->finals()[0].path, "nf1");

    // Delete: virtual folders skipped, first failure reported once.
    delegate->clear();
    mock.on("DELETE", "/drive/v3/files/a1", MockAnswer::json("", 204));
    mock.on("DELETE", "/drive/v3/files/b1", MockAnswer::json(R"({"error":{"code":403,"message":"Forbidden"}})", 403));
    auto virt = bhtest::record(GoogleDocsWrapper::kAllFilesId, true, GoogleDocsWrapper::kAllFilesId);
    auto a1 = bhtest::record("a1", false, "a1");
    auto b1 = bhtest::record("b1", false, "b1");
    wrapper->deleteWithMetadata({virt, a1});
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records);
    // The report carries the full list as it was passed in, including the virtual folder for which
    // no delete was sent.
    EXPECT_EQ(r->records->size(), 2u);
    EXPECT_FALSE(r->error);
    delegate->clear();
    // b1 fails twice in this list, yet one report is expected. The settle below gives a second
    // report time to arrive before the count is checked.
    wrapper->deleteWithMetadata({b1, a1, b1});
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, 403);
    bhtest::settle();
    EXPECT_EQ(delegate->finals().size(), 1u);
    delegate->clear();
    mock.clearRequests();
    // A virtual folder as the source makes all four calls do nothing: no request and no report
    // either. Code that waits for a report after such a call would wait in vain.
    wrapper->deleteWithMetadata({virt});
    wrapper->copyFrom(virt, a1);
    wrapper->moveFrom(virt, a1);
    wrapper->renameFrom(virt, a1);
    bhtest::settle();
    EXPECT_TRUE(mock.requests().empty());
    EXPECT_TRUE(delegate->finals().empty());

    // Copy, move (parents looked up first), rename.
    mock.on("POST", "/drive/v3/files/a1/copy", MockAnswer::json(R"({"id":"c1"})"));
    mock.on("GET", "/drive/v3/files/a1", MockAnswer::json(R"({"parents":["p1","p2"]})"));
    mock.on("PATCH", "/drive/v3/files/a1", MockAnswer::json(R"({"id":"a1"})"));
    auto dest = bhtest::record("t1", true, "t1");
    auto renamed = bhtest::record("a1", false, "a1", "b name.txt");
    a1->name = "a.txt";
    wrapper->copyFrom(a1, dest);
    // The number is the total of final reports since the last clear, so each operation is finished
    // before the next begins. The indexes into the recorded requests below depend on that.
    ASSERT_TRUE(delegate->waitFinal(1));
    wrapper->moveFrom(a1, dest);
    ASSERT_TRUE(delegate->waitFinal(2));
    wrapper->renameFrom(a1, renamed);
    ASSERT_TRUE(delegate->waitFinal(3));
    for (const bhtest::Report& x : delegate->finals()) {
        EXPECT_FALSE(x.error) << x.kind;
        EXPECT_EQ(x.a, a1);
    }
    EXPECT_EQ(Json::parse(mock.requestsTo("/drive/v3/files/a1/copy")[0].body), Json::parse(R"({"name":"a.txt","parents":["t1"]})"));
    EXPECT_EQ(mock.requestsTo("/drive/v3/files/a1")[0].param("fields"), "parents");
    const auto patches = mock.requestsTo("/drive/v3/files/a1");
    // The three are the parents lookup of the move, the PATCH of the move and the PATCH of the
    // rename. The copy went to a path of its own and is not counted here.
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[1].param("addParents"), "t1");
    // A file can have several parents, and a move has to leave all of them: the lookup answered p1
    // and p2, which are joined with a comma. The change sits in the query, so the body is an empty
    // object.
    EXPECT_EQ(patches[1].param("removeParents"), "p1,p2");
    EXPECT_EQ(Json::parse(patches[1].body), Json::object());
    EXPECT_EQ(Json::parse(patches[2].body), Json::parse(R"({"name":"b name.txt","originalFilename":"b name.txt"})"));

    // A move whose parents cannot be read stops there with that error.
    delegate->clear();
    mock.clearRequests();
    mock.on("GET", "/drive/v3/files/a1", MockAnswer::dropped());
    wrapper->moveFrom(a1, dest);
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    // The single request is the failed lookup. No PATCH follows, since without the old parents the
    // move could only add the new one.
    EXPECT_EQ(mock.requests().size(), 1u);
}

TEST_F(DriveTest, SearchShareStreamAndPreview) {
    mock.on("GET", "/drive/v3/files", MockAnswer::json(R"({"files":[)" + file("x/y/id9", "it's", "text/plain",
                                                                             R"(,"thumbnailLink":"t","webContentLink":"w")") + "]}"));
    wrapper->searchContentsWithPath(nullptr, R"(it's a\b)");
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records && r->records->size() == 1);
    // Quotes and backslashes in the search text are escaped with a backslash. Unescaped, the quote
    // in "it's" would end the string in the query early.
    EXPECT_EQ(mock.requests()[0].param("q"), R"(name contains 'it\'s a\\b')");
    // Only the part after the last slash of "x/y/id9" becomes the identifier, while the path keeps
    // the whole value. The thumbnail link stays empty for search results even though the answer
    // contains one.
    EXPECT_EQ((*r->records)[0]->identifier, "id9");
    EXPECT_EQ((*r->records)[0]->path, "x/y/id9");
    EXPECT_EQ((*r->records)[0]->gdriveThumbnailLink, "");
    EXPECT_EQ(r->state, 1);
    // A failed search is an empty finished search.
    delegate->clear();
    mock.on("GET", "/drive/v3/files", MockAnswer::json("", 500));
    wrapper->searchContentsWithPath(nullptr, "q");
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records);
    EXPECT_TRUE(r->records->empty());
    EXPECT_FALSE(r->error);

    mock.on("POST", "/drive/v3/files/s1/permissions", MockAnswer::json(R"({"id":"perm"})"));
    mock.on("GET", "/drive/v3/files/s1", MockAnswer::json(R"({"webContentLink":"https://drive.example/s1"})"));
    std::optional<std::string> link;
    std::thread caller([&] { link = wrapper->createShareLinkSync(bhtest::record("s1", false, "s1")); });
    // Sharing first grants read access to anyone and then reads the link from the file. This wait
    // ends when the second request reaches the mock, which is before its answer is handled, so the
    // queue runs a little longer before the join.
    platform::dispatch::runUntil([&] { return mock.requestsTo("/drive/v3/files/s1").size() == 1; }, std::chrono::seconds(10));
    bhtest::settle(std::chrono::milliseconds(100));
    caller.join();
    EXPECT_EQ(link, "https://drive.example/s1");
    EXPECT_EQ(Json::parse(mock.requestsTo("/drive/v3/files/s1/permissions")[0].body), Json::parse(R"({"type":"anyone","role":"reader"})"));

    delegate->clear();
    wrapper->loadStreamableURLForFile(bhtest::record("s1", false, "s1", "song.mp3"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->extra);
    // The address holds no token. A player has to get it separately through getToken and send it
    // itself.
    EXPECT_EQ(*r->extra, mock.base() + "/drive/v3/files/s1?alt=media");
    EXPECT_EQ(r->path, "song.mp3");
    EXPECT_EQ(wrapper->getToken(), kAccess);

    // The preview link is on another host: fetched without the token.
    foreign.on("GET", "/thumb", MockAnswer::json("JPG"));
    auto pic = bhtest::record("p1", false, "p1", "pic.png");
    pic->gdriveThumbnailLink = foreign.base() + "/thumb";
    bool ok = false;
    std::thread t2([&] { ok = wrapper->startDownloadThumbnailSync(pic); });
    platform::dispatch::runUntil([&] { return !foreign.requests().empty(); }, std::chrono::seconds(10));
    bhtest::settle(std::chrono::milliseconds(100));
    t2.join();
    EXPECT_TRUE(ok);
    // The cached name is made of "thumb_", the id, the name and an added ".jpg", so p1 and pic.png
    // give thumb_p1_pic.png.jpg. The next call has no preview link and returns false without
    // needing the queue to run.
    EXPECT_EQ(bhtest::readFile(bh::FileService::cachePathForMetadata(pic, info) + "/thumb_p1_pic.png.jpg"), "JPG");
    EXPECT_FALSE(wrapper->startDownloadThumbnailSync(bhtest::record("p2", false, "p2", "pic2.png")));

    wrapper->signOut();
    delegate->clear();
    wrapper->loadStreamableURLForFile(bhtest::record("s1", false, "s1"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->domain, "Google Drive");
    EXPECT_EQ(r->error->code, 1020);
}

TEST_F(DriveTest, TheServiceTableIsEmptiedPastItsBound) {
    std::vector<std::shared_ptr<GoogleDocsWrapper>> many;
    EXPECT_TRUE(wrapper->isSignedIn());
    // The loop has no other limit than the table size, so each connection must have a new id. A
    // repeated id would find its existing entry, the table would stop growing and the loop would
    // not end.
    for (std::size_t i = 0; GoogleDocsWrapper::serviceTableSize() <= GoogleDocsWrapper::kServiceTableLimit; ++i)
        many.push_back(std::make_shared<GoogleDocsWrapper>(bhtest::connection(2, "table-" + std::to_string(i))));
    // The next lookup empties the table: this connection gets a new service without authorizer.
    EXPECT_FALSE(wrapper->isSignedIn());
    // The one entry left is the one that the isSignedIn call just made for this connection.
    EXPECT_EQ(GoogleDocsWrapper::serviceTableSize(), 1u);
}

TEST(DriveRules, CacheNamesAndTheFactory) {
    bh::cloud::registerCloudWrappers();
    EXPECT_TRUE(std::dynamic_pointer_cast<GoogleDocsWrapper>(bh::WrapperFactory::createWrapper(2, bhtest::connection(2, "f"))));
    auto photos = bhtest::record("abc", true, "abc", "Photos");
    EXPECT_EQ(GoogleDocsWrapper::genFileNameWithMetadata(*photos), "Photos.TRANSMISSION_FILE_FORMAT_FOLDER");
    // Building the name also changes the record that is passed in: a folder gets the transmission
    // extension as its fileExtension.
    EXPECT_EQ(photos->fileExtension, "TRANSMISSION_FILE_FORMAT_FOLDER");
    EXPECT_EQ(GoogleDocsWrapper::keychainKeyForServerInfo(bhtest::connection(2, "S1").get()),
              "Bramblehouse_GoogleKeyChainItem_ServerID_S1");
    // A connection without an id has no key, instead of the bare prefix, which all such
    // connections would share.
    EXPECT_EQ(GoogleDocsWrapper::keychainKeyForServerInfo(bhtest::connection(2, "").get()), "");
    EXPECT_EQ(GoogleDocsWrapper::rootFolder()->identifier, "root");
    EXPECT_EQ(GoogleDocsWrapper::rootFolder()->name, "My Drive");
}
