// The Dropbox wrapper against a loopback mock of the API v2 routes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/FileService.hpp"
#include "core/WrapperFactory.hpp"
#include "core/WrapperPorxy.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/wrappers/cloud/CloudMock.hpp"
#include "tests/wrappers/cloud/CloudTestSupport.hpp"
#include "wrappers/cloud/CloudJson.hpp"
#include "wrappers/cloud/dropbox/DropboxWrapper.hpp"

using bhtest::MockAnswer;
using bhtest::MockRequest;
using bh::cloud::Json;

namespace {

// The sign-in token that the fixture stores in the connection. It is an unusual string, so a plain
// text search in requests and log lines finds it wherever it turns up.
constexpr const char* kToken = "dbx-TOKEN-123";

// Each test gets a fresh mock server, connection, delegate and wrapper. A test registers answers
// on the mock, calls the wrapper, waits on the delegate for the closing report, then compares that
// report and the recorded requests with what it expects. TearDown adds the token check to every
// test that uses this fixture.
class DropboxTest : public ::testing::Test, protected bhtest::CloudTestEnv {
protected:
    // Declared before the members below because the initializer of at calls mock.base(). Members
    // are destroyed in reverse order, so the fixture gives up its wrapper before the mock goes
    // away.
    bhtest::CloudMock mock;
    bhtest::ServiceAtMock at{bh::cloud::Service::Dropbox,
                             {mock.base() + "/2", mock.base() + "/content/2", mock.base() + "/oauth2/authorize",
                              mock.base() + "/oauth2/token"}};
    platform::log::Capture log;
    std::shared_ptr<bh::ServerInfo> info = bhtest::connection(1, "dbx-1");
    std::shared_ptr<bhtest::RecordingDelegate> delegate = std::make_shared<bhtest::RecordingDelegate>();
    std::shared_ptr<bh::DropboxWrapper> wrapper;

    void SetUp() override {
        // The token goes into the connection before the wrapper is built from it, so the wrapper
        // finds it there from the start.
        info->setValue(std::string(kToken), bh::DropboxWrapper::kAccessTokenKey);
        wrapper = std::make_shared<bh::DropboxWrapper>(info);
        wrapper->setDelegate(delegate);
    }
    // Runs over the requests the mock still holds. A test that calls clearRequests between rows
    // therefore leaves only its last batch to be checked here.
    void TearDown() override {
        // The token goes only into the Authorization header.
        for (const MockRequest& r : mock.requests()) {
            EXPECT_EQ(r.path.find(kToken), std::string::npos);
            EXPECT_EQ(r.query.find(kToken), std::string::npos);
            EXPECT_EQ(r.body.find(kToken), std::string::npos);
            EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken) << r.path;
        }
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    }
    // Content routes carry file bytes in the body, so their JSON arguments travel in this header.
    // Routes under /2 put the JSON in the body, which body() parses.
    static Json arg(const MockRequest& r) { return Json::parse(r.header("Dropbox-API-Arg")); }
    static Json body(const MockRequest& r) { return Json::parse(r.body); }
};

// Builds one listing entry as JSON text for splicing into a larger answer. Only the "file" tag
// gets a size and a modification time; folders and deleted entries carry neither, so size is
// ignored for them.
std::string entry(const char* tag, const std::string& name, const std::string& path, std::int64_t size = 0) {
    Json e{{".tag", tag}, {"name", name}, {"path_lower", path}};
    if (std::string(tag) == "file") {
        e["size"] = size;
        e["server_modified"] = "2021-03-04T05:06:07Z";
    }
    return e.dump();
}

}  // namespace

// Walks three pages chained by cursor: the first answer gives c1, c1 leads to c2, and c2 leads to
// the page with has_more false. The records must come back joined, in page order, in a single
// report.
TEST_F(DropboxTest, ListingFollowsPagesAndReportsOnce) {
    mock.on("POST", "/2/files/list_folder", MockAnswer::json(R"({"entries":[)" + entry("file", "Report.PDF", "/report.pdf", 12) +
                                                              "," + entry("deleted", "gone", "/gone") +
                                                              R"(],"cursor":"c1","has_more":true})"));
    // One handler serves both follow-up pages and picks the answer by the cursor sent. Had the
    // wrapper repeated c1, it would get the folder page again and the listing would not end.
    mock.on("POST", "/2/files/list_folder/continue", [](const MockRequest& r) {
        const std::string c = Json::parse(r.body).value("cursor", "");
        if (c == "c1") return MockAnswer::json(R"({"entries":[)" + entry("folder", "Sub", "/sub") + R"(],"cursor":"c2","has_more":true})");
        return MockAnswer::json(R"({"entries":[)" + entry("file", "z.txt", "/z.txt", 3) + R"(],"cursor":"c3","has_more":false})");
    });
    wrapper->contentsOfDirectoryAtPath(bh::DropboxWrapper::rootFolder());
    const auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->records);
    EXPECT_FALSE(r->error);
    // The pages hold four entries, but the one tagged "deleted" must not become a record, which
    // leaves three.
    ASSERT_EQ(r->records->size(), 3u);
    const bh::BHMetadata& first = *(*r->records)[0];
    // The name is expected in the lower-case form of the path, while the extension keeps the
    // letter case of the entry's own name: "Report.PDF" gives "report.pdf" and "PDF".
    EXPECT_EQ(first.name, "report.pdf");
    EXPECT_EQ(first.fileExtension, "PDF");
    EXPECT_EQ(first.path, "/report.pdf");
    EXPECT_EQ(first.fileSizeInBytes, 12);
    // Timestamps are milliseconds since 1970 in UTC: 2021-03-04T05:06:07Z is 1614834367 seconds,
    // times 1000.
    EXPECT_EQ(first.timestamp, 1614834367000);
    EXPECT_EQ(first.serverID, "dbx-1");
    EXPECT_EQ(first.protocolType, 1);
    EXPECT_TRUE((*r->records)[1]->isDir);
    // A folder has no size at all, which is different from a size of zero.
    EXPECT_FALSE((*r->records)[1]->fileSizeInBytes);
    EXPECT_EQ((*r->records)[2]->name, "z.txt");
    // The root folder is sent as an empty path, not as "/".
    EXPECT_EQ(body(mock.requestsTo("/2/files/list_folder")[0]), Json::parse(R"({"path":"","recursive":false})"));
    // waitFinal returns at the first closing report, so a second one could still be on its way.
    // Settling first gives it time to show up in the count.
    bhtest::settle();
    EXPECT_EQ(delegate->finals().size(), 1u);
}

// Each listing failure must arrive as code -5001, whatever the status. Only the description
// varies, depending on what the answer body offers.
TEST_F(DropboxTest, ListingFaultsGiveCode5001WithTheServiceText) {
    struct Row {
        MockAnswer answer;
        // Empty means the error must carry no description, as for the 500 answer with an empty
        // body. That differs from the body that is not valid JSON, which gives "Unknown Error".
        std::optional<std::string> text;
    };
    MockAnswer expired = MockAnswer::json(R"({"error_summary":"expired_access_token/","error":{".tag":"expired_access_token"}})", 401);
    MockAnswer busy = MockAnswer::tooMany(3);
    busy.body = R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":"too_many_requests"},"retry_after":3}})";
    MockAnswer badArg = MockAnswer::json("Error in call to API function \"files/list_folder\": bad path", 400);
    // This answer is plain text instead of JSON, and the whole body is then expected as the
    // description.
    badArg.contentType = "text/plain";
    const std::vector<Row> rows = {
        {expired, "expired_access_token/"},
        {busy, "too_many_requests/.."},
        {MockAnswer::json(R"({"error_summary":"path/not_found/.."})", 409), "path/not_found/.."},
        {badArg, "Error in call to API function \"files/list_folder\": bad path"},
        {MockAnswer::json("", 500), std::nullopt},
        {MockAnswer::json("{not json"), "Unknown Error"},
    };
    for (const Row& row : rows) {
        // Drops the previous row's reports; otherwise waitFinal could return the old result at
        // once.
        delegate->clear();
        // Third page fails: earlier pages are dropped.
        mock.on("POST", "/2/files/list_folder", MockAnswer::json(R"({"entries":[)" + entry("file", "a", "/a", 1) + R"(],"cursor":"c1","has_more":true})"));
        // The two one-time answers are used in order. This page is empty but has has_more true, so
        // the wrapper must go on with c2 and reach the row's failing answer.
        mock.once("POST", "/2/files/list_folder/continue", MockAnswer::json(R"({"entries":[],"cursor":"c2","has_more":true})"));
        mock.once("POST", "/2/files/list_folder/continue", row.answer);
        wrapper->contentsOfDirectoryAtPath(bhtest::record("/x", true));
        const auto r = delegate->waitFinal();
        ASSERT_TRUE(r && r->error) << row.answer.status;
        EXPECT_FALSE(r->records);
        EXPECT_EQ(r->error->domain, "BH");
        EXPECT_EQ(r->error->code, -5001);
        EXPECT_EQ(r->error->description, row.text) << row.answer.status;
    }
    // A cut connection gives libcurl's text; the synchronous form gives an empty list.
    mock.on("POST", "/2/files/list_folder", MockAnswer::dropped());
    delegate->clear();
    std::optional<bh::MetadataList> records;
    // The synchronous form blocks its caller until the listing is over, so it runs on its own
    // thread while this one waits on the delegate.
    std::thread caller([&] {
        bh::OptionalError e;
        records = wrapper->contentsOfDirectoryAtPathSync(bhtest::record("/x", true), e);
    });
    const auto r = delegate->waitFinal();
    // records is written by the other thread, so it may be read only after the join.
    caller.join();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, -5001);
    EXPECT_TRUE(r->error->description && !r->error->description->empty());
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
}

// Checks where the wrapper switches from one request to a session, how it cuts the file, and that
// the bodies joined in request order equal the file. The two ways also differ in write mode and in
// the path reported.
TEST_F(DropboxTest, UploadSizesChooseOneRequestOrASession) {
    mock.on("POST", "/content/2/files/upload", MockAnswer::json(R"({"name":"f"})"));
    mock.on("POST", "/content/2/files/upload_session/start", MockAnswer::json(R"({"session_id":"S1"})"));
    mock.on("POST", "/content/2/files/upload_session/append_v2", MockAnswer::json("null"));
    mock.on("POST", "/content/2/files/upload_session/finish", MockAnswer::json(R"({"name":"f"})"));
    struct Row {
        std::int64_t size;
        bool fileUpdate;
        std::vector<std::string> routes;                            // after /content/2/files/
        std::vector<std::pair<std::int64_t, std::int64_t>> parts;  // (offset, length) of each session request
    };
    const std::int64_t P = bh::DropboxWrapper::kPartSize;
    // P - 1 bytes still fit one request, while exactly P bytes open a session whose finish carries
    // no bytes at offset P. The 12 MiB file goes as P bytes in start, P in append and the rest in
    // finish. The same file with file_update set goes as one request, and so does an empty file.
    const std::vector<Row> rows = {
        {P - 1, false, {"upload"}, {}},
        {P, false, {"upload_session/start", "upload_session/finish"}, {{0, P}, {P, 0}}},
        {12 << 20, false, {"upload_session/start", "upload_session/append_v2", "upload_session/finish"},
         {{0, P}, {P, P}, {2 * P, (12 << 20) - 2 * P}}},
        {12 << 20, true, {"upload"}, {}},
        {0, false, {"upload"}, {}},
    };
    for (const Row& row : rows) {
        mock.clearRequests();
        delegate->clear();
        std::string data(static_cast<std::size_t>(row.size), '\0');
        // The first term repeats every 256 bytes, and 5242880 is a multiple of 256. The second
        // term shifts the pattern by one in each block of that size, so swapped or repeated blocks
        // would not compare equal.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 5242880);
        const std::string local = tmp.sub("up.bin");
        bhtest::writeFile(local, data);
        auto folder = bhtest::record("/docs", true);
        folder->file_update = row.fileUpdate;
        wrapper->startUploadLocalFile(local, folder);
        const auto r = delegate->waitFinal();
        ASSERT_TRUE(r) << row.size;
        EXPECT_FALSE(r->error) << row.size;
        const std::vector<MockRequest> reqs = mock.requests();
        ASSERT_EQ(reqs.size(), row.routes.size()) << row.size;
        std::string sent;
        for (std::size_t i = 0; i < reqs.size(); ++i) {
            EXPECT_EQ(reqs[i].path, "/content/2/files/" + row.routes[i]);
            sent += reqs[i].body;
        }
        EXPECT_TRUE(sent == data) << row.size;
        // With one request the arguments ask for "overwrite" and the delegate gets the local path.
        // A session commits with "add" and reports the remote path.
        if (row.routes.size() == 1) {
            EXPECT_EQ(arg(reqs[0]), Json::parse(R"({"path":"/docs/up.bin","mode":"overwrite"})"));
            EXPECT_EQ(r->path, local);
            continue;
        }
        EXPECT_EQ(arg(reqs[0]), Json::parse(R"({"close":false})"));
        // Starts at 1 because the start request has no cursor, as the session id only comes with
        // its answer. Each offset is the number of bytes sent before that request: in the 12 MiB
        // row, P for the append and 2 * P for finish.
        for (std::size_t i = 1; i < reqs.size(); ++i) {
            EXPECT_EQ(arg(reqs[i])["cursor"], Json({{"session_id", "S1"}, {"offset", row.parts[i].first}}));
            EXPECT_EQ(static_cast<std::int64_t>(reqs[i].body.size()), row.parts[i].second);
        }
        EXPECT_EQ(arg(reqs.back())["commit"], Json::parse(R"({"path":"/docs/up.bin","mode":"add"})"));
        EXPECT_EQ(r->path, "/docs/up.bin");
        // Progress adds up to the size and never goes back.
        std::int64_t last = 0;
        // Each report gives the running total, not a step, so the last value must equal the file
        // size. For the empty file this also holds when no progress is reported.
        for (const bhtest::Report& p : delegate->reports()) {
            if (p.kind != "uprogress") continue;
            EXPECT_GE(p.done, last);
            EXPECT_EQ(p.total, row.size);
            last = p.done;
        }
        EXPECT_EQ(last, row.size);
    }
}

TEST_F(DropboxTest, SessionUploadFailuresAndCancel) {
    const std::int64_t P = bh::DropboxWrapper::kPartSize;
    const std::string local = tmp.sub("big.bin");
    // Three full parts need two appends after start, at offsets P and 2 * P, so the second append
    // can fail after the first has worked.
    bhtest::writeFile(local, std::string(static_cast<std::size_t>(3 * P), 'x'));
    mock.on("POST", "/content/2/files/upload_session/start", MockAnswer::json(R"({"session_id":"S1"})"));
    mock.on("POST", "/content/2/files/upload_session/finish", MockAnswer::json("{}"));
    // The second append fails: -5003, no finish.
    mock.once("POST", "/content/2/files/upload_session/append_v2", MockAnswer::json("null"));
    mock.once("POST", "/content/2/files/upload_session/append_v2",
              MockAnswer::json(R"({"error_summary":"incorrect_offset/.."})", 409));
    wrapper->startUploadLocalFile(local, bhtest::record("/", true));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, -5003);
    EXPECT_EQ(r->error->description, "incorrect_offset/..");
    EXPECT_TRUE(mock.requestsTo("/content/2/files/upload_session/finish").empty());
    // The start request has already carried the first P bytes, so the first append begins at P and
    // not at zero.
    EXPECT_EQ(arg(mock.requestsTo("/content/2/files/upload_session/append_v2")[0])["cursor"]["offset"], P);

    // A cancel while a part is on its way: that part's completion ends the upload silently.
    mock.clearRequests();
    delegate->clear();
    MockAnswer slow = MockAnswer::json("null");
    // The delay keeps the append unanswered long enough for the cancel to fall inside it. The 900
    // ms settle below is longer than the 400 ms delay, so the late answer has arrived before the
    // checks run.
    slow.delayMs = 400;
    mock.on("POST", "/content/2/files/upload_session/append_v2", slow);
    wrapper->startUploadLocalFile(local, bhtest::record("/", true));
    // Waits until the mock has seen the append. Cancelling earlier would test a cancel during
    // start instead.
    platform::dispatch::runUntil([&] { return !mock.requestsTo("/content/2/files/upload_session/append_v2").empty(); },
                                 std::chrono::seconds(10));
    wrapper->cancelUpload();
    bhtest::settle(std::chrono::milliseconds(900));
    EXPECT_TRUE(delegate->finals().empty());
    // One append means that the answer to the cancelled part did not set off the next one.
    EXPECT_EQ(mock.requestsTo("/content/2/files/upload_session/append_v2").size(), 1u);
    EXPECT_TRUE(mock.requestsTo("/content/2/files/upload_session/finish").empty());
}

TEST_F(DropboxTest, DownloadWritesTheFileWithItsTime) {
    std::string data(300000, 'd');
    mock.on("POST", "/content/2/files/download", [&](const MockRequest& r) {
        // The answer depends on the path in the argument header, so a single route serves both the
        // good and the missing file.
        if (Json::parse(r.header("Dropbox-API-Arg"))["path"] == "/a.bin") return MockAnswer::json(data);
        return MockAnswer::json(R"({"error_summary":"path/not_found/"})", 409);
    });
    auto file = bhtest::record("/a.bin");
    file->fileSizeInBytes = 300000;
    file->timestamp = 1600000000000;
    wrapper->startDownload(file, tmp.sub("a.bin"));
    auto r = delegate->waitFinal();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_EQ(r->path, tmp.sub("a.bin"));
    EXPECT_EQ(bhtest::readFile(tmp.sub("a.bin")), data);
    struct stat st {};
    ::stat(tmp.sub("a.bin").c_str(), &st);
    // The record holds milliseconds and the file system seconds: 1600000000000 becomes 1600000000.
    // The downloaded file takes the record's time, not the time of the download.
    EXPECT_EQ(st.st_mtime, 1600000000);
    bool sawFull = false;
    for (const bhtest::Report& p : delegate->reports())
        if (p.kind == "dprogress") {
            EXPECT_EQ(p.total, 300000);
            // Progress may come in any number of steps, but at least one report must show all
            // 300000 bytes.
            sawFull = sawFull || p.done == 300000;
        }
    EXPECT_TRUE(sawFull);

    delegate->clear();
    wrapper->startDownload(bhtest::record("/missing"), tmp.sub("m"));
    r = delegate->waitFinal();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, -5002);
    EXPECT_EQ(r->error->description, "path/not_found/");
    // The body of an error answer must not be left behind as the downloaded file.
    EXPECT_FALSE(std::filesystem::exists(tmp.sub("m")));

    // A folder is ignored; the synchronous form of a file gives the outcome.
    delegate->clear();
    mock.clearRequests();
    // Nothing is expected from this call. The file download that follows must then account for the
    // only closing report and the only request, which shows that the folder produced neither.
    wrapper->startDownload(bhtest::record("/dir", true), tmp.sub("d"));
    bool ok = false;
    std::thread caller([&] {
        bh::OptionalError e;
        ok = wrapper->startDownloadSync(file, tmp.sub("b.bin"), e);
    });
    platform::dispatch::runUntil([&] { return delegate->finals().size() == 1; }, std::chrono::seconds(10));
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(mock.requests().size(), 1u);
}

// Runs each management call once with success and once with a 409, checking the route, the exact
// JSON sent, the kind of report and the error code that belongs to that operation.
TEST_F(DropboxTest, ManagementRoutesAndTheirCodes) {
    auto src = bhtest::record("/a/x.txt");
    auto dest = bhtest::record("/b", true);
    auto renamed = bhtest::record("/a/y.txt");
    struct Row {
        std::string route, kind;
        std::function<void()> call;
        Json expected;
        std::int64_t code;
    };
    // Copy and move get a target folder and must add the source's file name: "/a/x.txt" into "/b"
    // gives "/b/x.txt". Rename uses the same route as move but takes the new path as it stands,
    // without the sharing and autorename options.
    const std::vector<Row> rows = {
        {"files/create_folder_v2", "create", [&] { wrapper->createFolder(bhtest::record("/a/New", true)); },
         Json::parse(R"({"path":"/a/New","autorename":true})"), -5005},
        {"files/copy_v2", "copy", [&] { wrapper->copyFrom(src, dest); },
         Json::parse(R"({"from_path":"/a/x.txt","to_path":"/b/x.txt","allow_shared_folder":true,"autorename":true})"), -5008},
        {"files/move_v2", "move", [&] { wrapper->moveFrom(src, dest); },
         Json::parse(R"({"from_path":"/a/x.txt","to_path":"/b/x.txt","allow_shared_folder":true,"autorename":true})"), -5007},
        {"files/move_v2", "rename", [&] { wrapper->renameFrom(src, renamed); },
         Json::parse(R"({"from_path":"/a/x.txt","to_path":"/a/y.txt"})"), -5006},
        {"files/get_temporary_link", "link", [&] { wrapper->loadStreamableURLForFile(src); },
         Json::parse(R"({"path":"/a/x.txt"})"), -5010},
        {"files/search_v2", "search", [&] { wrapper->searchContentsWithPath(dest, "it's"); },
         Json::parse(R"({"query":"it's","options":{"path":""}})"), -5004},
    };
    for (const Row& row : rows) {
        for (bool fail : {false, true}) {
            mock.clearRequests();
            delegate->clear();
            if (fail) {
                mock.on("POST", "/2/" + row.route, MockAnswer::json(R"({"error_summary":"nope/"})", 409));
            } else {
                // One body serves all the routes, since each call reads only the fields it needs.
                // A search match wraps its entry in two levels of metadata.
                mock.on("POST", "/2/" + row.route,
                        MockAnswer::json(R"({"link":"https://dl.example/t","metadata":{".tag":"file"},"matches":[{"metadata":{".tag":"metadata","metadata":)" +
                                         entry("file", "It's.txt", "/it's.txt", 5) + "}}]}"));
            }
            row.call();
            const auto r = delegate->waitFinal();
            ASSERT_TRUE(r) << row.kind;
            EXPECT_EQ(r->kind, row.kind);
            // Exactly one request also shows that a failed call is not tried again.
            ASSERT_EQ(mock.requests().size(), 1u) << row.kind;
            EXPECT_EQ(body(mock.requests()[0]), row.expected) << row.kind;
            if (fail) {
                ASSERT_TRUE(r->error) << row.kind;
                EXPECT_EQ(r->error->code, row.code);
                EXPECT_EQ(r->error->description, "nope/");
                EXPECT_FALSE(r->a);
                if (row.kind == "search") {
                    // The search state is 1 after a failure as well as after a success.
                    EXPECT_EQ(r->state, 1);
                }
                continue;
            }
            EXPECT_FALSE(r->error) << row.kind;
            if (row.kind == "create") {
                EXPECT_EQ(r->path, "/a/New");
            }
            if (row.kind == "copy" || row.kind == "move") {
                // Copy and move hand back the source and target they were given, so the receiver
                // can tell which operation ended. After a failure the source is absent.
                EXPECT_EQ(r->a, src);
                EXPECT_EQ(r->b, dest);
            }
            if (row.kind == "link") {
                EXPECT_EQ(r->extra, "https://dl.example/t");
                EXPECT_EQ(r->path, "/a/x.txt");
            }
            if (row.kind == "search") {
                ASSERT_TRUE(r->records && r->records->size() == 1);
                EXPECT_EQ((*r->records)[0]->name, "it's.txt");
                EXPECT_EQ(r->state, 1);
            }
        }
    }
}

// Covers the ways a batch deletion can end: complete at once, complete after polling, complete
// with one failed entry, failed as a whole, and refused at the first request. The local previews
// must be gone in all of them.
TEST_F(DropboxTest, DeleteRemovesPreviewsFirstAndWaitsForTheBatch) {
    // Set on the class and not on one wrapper, so the values are not tied to this fixture's
    // instance.
    bh::DropboxWrapper::setDeleteCheckLimit(std::chrono::seconds(5), std::chrono::milliseconds(20));
    auto a = bhtest::record("/p/a.jpg");
    auto b = bhtest::record("/p/b.jpg");
    // Both pictures lie in /p and share one cache folder, so the path worked out for a also holds
    // the preview of b.
    const std::string previews = bh::FileService::cachePathForMetadata(a, info);
    ASSERT_FALSE(previews.empty());
    auto plant = [&] {
        bhtest::writeFile(previews + "/thumb_a.jpg.jpg", "t");
        bhtest::writeFile(previews + "/screen_b.jpg.jpg", "s");
    };
    struct Row {
        std::vector<MockAnswer> answers;  // delete_batch, then the checks
        std::optional<std::string> failure;
    };
    // The first answer goes to delete_batch and the others to the check route in order. In the
    // third row the batch completes, but one entry failed, so the whole call reports that entry's
    // tag "path_lookup".
    const std::vector<Row> rows = {
        {{MockAnswer::json(R"({".tag":"complete","entries":[{".tag":"success"},{".tag":"success"}]})")}, std::nullopt},
        {{MockAnswer::json(R"({".tag":"async_job_id","async_job_id":"J1"})"), MockAnswer::json(R"({".tag":"in_progress"})"),
          MockAnswer::json(R"({".tag":"complete","entries":[{".tag":"success"},{".tag":"success"}]})")},
         std::nullopt},
        {{MockAnswer::json(R"({".tag":"async_job_id","async_job_id":"J1"})"),
          MockAnswer::json(R"({".tag":"complete","entries":[{".tag":"success"},{".tag":"failure","failure":{".tag":"path_lookup"}}]})")},
         "path_lookup"},
        {{MockAnswer::json(R"({".tag":"async_job_id","async_job_id":"J1"})"), MockAnswer::json(R"({".tag":"failed"})")},
         "The deletion failed."},
        {{MockAnswer::json(R"({"error_summary":"too_many_write_operations/"})", 429)}, "too_many_write_operations/"},
    };
    for (const Row& row : rows) {
        // The previous row removed the previews, so they are written again for each row.
        plant();
        mock.clearRequests();
        delegate->clear();
        mock.once("POST", "/2/files/delete_batch", row.answers[0]);
        for (std::size_t i = 1; i < row.answers.size(); ++i) mock.once("POST", "/2/files/delete_batch/check", row.answers[i]);
        wrapper->deleteWithMetadata({a, b});
        // Checked before waiting for the result: the previews must be gone by the time the call
        // returns, even in the rows where the service later reports a failure.
        EXPECT_FALSE(std::filesystem::exists(previews + "/thumb_a.jpg.jpg"));
        EXPECT_FALSE(std::filesystem::exists(previews + "/screen_b.jpg.jpg"));
        const auto r = delegate->waitFinal();
        ASSERT_TRUE(r);
        EXPECT_EQ(body(mock.requestsTo("/2/files/delete_batch")[0]),
                  Json::parse(R"({"entries":[{"path":"/p/a.jpg"},{"path":"/p/b.jpg"}]})"));
        // The wrapper must poll once for each prepared answer and stop at the first one that is
        // complete or failed.
        EXPECT_EQ(mock.requestsTo("/2/files/delete_batch/check").size(), row.answers.size() - 1);
        if (row.failure) {
            ASSERT_TRUE(r->error);
            EXPECT_EQ(r->error->code, -5009);
            EXPECT_EQ(r->error->description, row.failure);
            EXPECT_FALSE(r->records);
        } else {
            EXPECT_FALSE(r->error);
            ASSERT_TRUE(r->records);
            EXPECT_EQ(r->records->size(), 2u);
        }
    }
}

// Signs in three times: with a display name, with an empty one, where the email address takes its
// place, and with a refused token, which must neither save nor post anything.
TEST_F(DropboxTest, SignInNamesAndSavesTheConnection) {
    std::vector<std::string> saved;
    // The previous saver is kept so that it can be put back at the end. This lambda refers to the
    // local vector and must not stay installed after the test returns.
    auto old = bh::cloud::setConnectionSaver([&](const std::shared_ptr<bh::ServerInfo>& i) {
        saved.push_back(i->serverID() + "=" + i->displayName().value_or("-"));
    });
    int posted = 0;
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    const auto token = center.addObserver("SignedInNotification", [&](const std::string&) { ++posted; });
    mock.once("POST", "/2/users/get_current_account", MockAnswer::json(R"({"name":{"display_name":"Ann Example"},"email":"a@example.com"})"));
    mock.once("POST", "/2/users/get_current_account", MockAnswer::json(R"({"name":{"display_name":""},"email":"a@example.com"})"));
    mock.once("POST", "/2/users/get_current_account", MockAnswer::json(R"({"error_summary":"invalid_access_token/"})", 401));
    for (int i = 0; i < 3; ++i) {
        wrapper->signIn(nullptr);
        // Sign-in sends no delegate reports, so the test waits on the request count instead.
        // Requests pile up over the loop, hence i + 1. The short settle after it leaves time for
        // the answer to be handled before the next sign-in.
        platform::dispatch::runUntil([&] { return mock.requests().size() == static_cast<std::size_t>(i + 1); }, std::chrono::seconds(10));
        bhtest::settle(std::chrono::milliseconds(100));
    }
    // The observer changes the local counter, so it has to be removed before the test returns.
    center.removeObserver(token);
    bh::cloud::setConnectionSaver(old);
    EXPECT_EQ(saved, (std::vector<std::string>{"dbx-1=Ann Example", "dbx-1=a@example.com"}));
    EXPECT_EQ(posted, 2);
    // This route takes no arguments, and the body is the JSON literal null, not an empty string.
    EXPECT_EQ(mock.requests()[0].body, "null");
    EXPECT_TRUE(delegate->reports().empty());
}

// Needs no mock server, since it only builds objects. Registration comes first because the factory
// is then asked for the wrapper by its type number.
TEST(DropboxFacade, TheFactoryMakesTheWrapperForTypeOne) {
    bh::cloud::registerCloudWrappers();
    auto info = bhtest::connection(1, "dbx-f");
    EXPECT_TRUE(std::dynamic_pointer_cast<bh::DropboxWrapper>(bh::WrapperFactory::createWrapper(1, info)));
    auto root = bh::WrapperPorxy::rootFolderForServerInfo(info);
    EXPECT_EQ(root->path, "/");
    EXPECT_TRUE(root->isDir);
}

TEST_F(DropboxTest, PreviewGoesToTheCacheFolder) {
    mock.on("POST", "/content/2/files/get_thumbnail_v2", MockAnswer::json("JPEGDATA"));
    auto pic = bhtest::record("/p/pic.jpg");
    bool ok = false;
    // The synchronous call blocks until the preview is there, so it runs on its own thread while
    // this one waits for the request and then settles.
    std::thread caller([&] { ok = wrapper->startDownloadThumbnailSync(pic); });
    platform::dispatch::runUntil([&] { return !mock.requests().empty(); }, std::chrono::seconds(10));
    bhtest::settle(std::chrono::milliseconds(100));
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(arg(mock.requests()[0]), Json::parse(R"({"resource":{".tag":"path","path":"/p/pic.jpg"},"format":"jpeg","size":"w128h128"})"));
    // The cached file is named "thumb_", the full file name and a further ".jpg", so pic.jpg
    // becomes thumb_pic.jpg.jpg.
    EXPECT_EQ(bhtest::readFile(bh::FileService::cachePathForMetadata(pic, info) + "/thumb_pic.jpg.jpg"), "JPEGDATA");
    // A text file is turned down without asking the service, so the call can run on this thread
    // and the request count stays at one.
    EXPECT_FALSE(wrapper->startDownloadThumbnailSync(bhtest::record("/p/notes.txt")));
    EXPECT_EQ(mock.requests().size(), 1u);
    EXPECT_TRUE(delegate->reports().empty());
}

// HTTP header values should be plain ASCII without line breaks, so other characters in a path must
// be sent as JSON escapes.
TEST_F(DropboxTest, ContentArgumentsTravelAsAsciiJson) {
    mock.on("POST", "/content/2/files/download", MockAnswer::json("x"));
    // The name holds an accented letter, two bytes in UTF-8, and a line break, so both kinds of
    // escape are exercised.
    auto f = bhtest::record("/caf\xC3\xA9\n.txt");
    wrapper->startDownload(f, tmp.sub("c.txt"));
    ASSERT_TRUE(delegate->waitFinal());
    const std::string raw = mock.requests()[0].header("Dropbox-API-Arg");
    // Reading the bytes as unsigned matters: as signed values, bytes from 0x80 up would be
    // negative and pass the comparison.
    for (unsigned char c : raw) EXPECT_LT(c, 0x80);
    EXPECT_NE(raw.find("\\u00e9"), std::string::npos);
    EXPECT_NE(raw.find("\\n"), std::string::npos);  // no line break can reach the header block
    // Parsing the header must give back the exact original path, so the escaping loses nothing.
    EXPECT_EQ(arg(mock.requests()[0])["path"], "/caf\xC3\xA9\n.txt");
}
