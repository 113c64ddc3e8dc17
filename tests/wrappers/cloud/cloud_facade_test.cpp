// The cloud wrappers behind the facade, as the pickers would use them: made by the factory,
// results through the completion handlers, nothing after a cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "core/WrapperPorxy.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/wrappers/cloud/CloudMock.hpp"
#include "tests/wrappers/cloud/CloudTestSupport.hpp"
#include "wrappers/cloud/box/BoxWrapper.hpp"
#include "wrappers/cloud/dropbox/DropboxWrapper.hpp"

using bhtest::MockAnswer;

namespace {

// Both services share one mock and are told apart by their base paths, such as /2 for Dropbox and
// /2.0 for Box. The mock comes first because the two overrides read its address while they are
// constructed.
class CloudFacade : public ::testing::Test, protected bhtest::CloudTestEnv {
protected:
    bhtest::CloudMock mock;
    bhtest::ServiceAtMock dropbox{bh::cloud::Service::Dropbox,
                                  {mock.base() + "/2", mock.base() + "/c/2", mock.base() + "/a", mock.base() + "/t"}};
    bhtest::ServiceAtMock box{bh::cloud::Service::Box,
                              {mock.base() + "/2.0", mock.base() + "/up/2.0", mock.base() + "/a", mock.base() + "/t"}};
    // The facade gets its wrapper by the connection's type, so registration has to come before
    // initWithServerInfo().
    void SetUp() override { bh::cloud::registerCloudWrappers(); }
};

}  // namespace

TEST_F(CloudFacade, ListsAndDownloadsThroughTheHandlers) {
    auto info = bhtest::connection(1, "dbx-facade");
    // Gives the connection a token directly, in place of a sign-in.
    info->setValue(std::string("tok"), bh::DropboxWrapper::kAccessTokenKey);
    mock.on("POST", "/2/files/list_folder",
            MockAnswer::json(R"({"entries":[{".tag":"file","name":"A.txt","path_lower":"/a.txt","size":3,"server_modified":"2020-01-01T00:00:00Z"}],"cursor":"c","has_more":false})"));
    mock.on("POST", "/c/2/files/download", MockAnswer::json("abc"));
    auto facade = bh::WrapperPorxy::initWithServerInfo(info);
    ASSERT_TRUE(std::dynamic_pointer_cast<bh::DropboxWrapper>(facade->wrapper()));
    // Dropbox reports from its own queue: the handler runs there.
    std::mutex m;
    std::optional<bh::MetadataList> listed;
    std::atomic<bool> listDone{false};
    facade->contentsOfDirectoryAtPath(bh::WrapperPorxy::rootFolderForServerInfo(info),
                                      [&](const std::optional<bh::MetadataList>& records, const bh::OptionalError& e) {
                                          EXPECT_FALSE(e);
                                          std::lock_guard lock(m);
                                          listed = records;
                                          // The flag is set last, after the list is stored, so a
                                          // waiter that sees it may rely on the list being there.
                                          listDone = true;
                                      });
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return listDone.load(); }, std::chrono::seconds(10)));
    // This lock is held to the end of the test. The download handler below must therefore not take
    // the same mutex, or it would wait forever and the download would time out.
    std::lock_guard lock(m);
    ASSERT_TRUE(listed && listed->size() == 1);

    // The target folder is set and created before the download starts; the handler then delivers
    // the path of the file written.
    facade->setSaveToFolder(tmp.sub("save"));
    std::filesystem::create_directories(tmp.sub("save"));
    std::optional<std::string> path;
    std::atomic<bool> downloaded{false};
    facade->downloadWithMetadata((*listed)[0],
                                 [&](const std::optional<std::string>& p, const bh::OptionalError& e) {
                                     EXPECT_FALSE(e);
                                     path = p;  // read only after `downloaded`
                                     downloaded = true;
                                 },
                                 [](std::int64_t, std::int64_t) {});
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return downloaded.load(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(path);
    EXPECT_EQ(bhtest::readFile(*path), "abc");
}

// Cancels a listing that is already on its way and checks that its late answer never reaches the
// handler.
TEST_F(CloudFacade, NothingArrivesAfterACancel) {
    auto info = bhtest::connection(5, "box-facade");
    MockAnswer slow = MockAnswer::json(R"({"entries":[]})");
    // The delay keeps the answer back long enough for the cancel to come between request and
    // answer.
    slow.delayMs = 400;
    mock.on("GET", "/2.0/folders/0/items", slow);
    auto facade = bh::WrapperPorxy::initWithServerInfo(info);
    ASSERT_TRUE(std::dynamic_pointer_cast<bh::BoxWrapper>(facade->wrapper()));
    std::atomic<bool> called{false};
    facade->contentsOfDirectoryAtPath(bh::WrapperPorxy::rootFolderForServerInfo(info),
                                      [&](const std::optional<bh::MetadataList>&, const bh::OptionalError&) { called = true; });
    // Waits until the request has reached the mock. A cancel before that would only test a request
    // that was never sent.
    platform::dispatch::runUntil([&] { return !mock.requests().empty(); }, std::chrono::seconds(5));
    facade->cancel();
    // 900 ms is well past the answer's 400 ms, so a handler that was still connected would have
    // been called by now.
    bhtest::settle(std::chrono::milliseconds(900));
    EXPECT_FALSE(called);
    EXPECT_TRUE(facade->wrapper()->cancelled());
}
