// The action extension headless: what the shared items become, the sequential run to a fake
// connection and to "Local", the upload list's rows, "Done" and its alert.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/log/Log.hpp"
#include "tests/extensions/action/ActionFixture.hpp"

namespace bhtest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(ActionFixture, PrepareFilesTurnsEachKindOfAttachmentIntoItsItem) {
    writeFile(src.sub("notes.txt"), "notes");
    writeFile(src.sub("photo.png"), "png bytes");
    writeFile(src.sub("clip.mov"), "movie");
    const ext::FileURL notes = ext::FileURL::fileURLWithPath(src.sub("notes.txt"));
    start({{
        fileProvider(src.sub("notes.txt")),
        std::make_shared<ext::ItemProvider>(std::vector<std::string>{"public.png"}, ext::FileURL::fileURLWithPath(src.sub("photo.png"))),
        std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::Image}, bytesOf("\x89PNG raw")),
        std::make_shared<ext::ItemProvider>(std::vector<std::string>{"com.apple.quicktime-movie"},
                                            ext::FileURL::fileURLWithPath(src.sub("clip.mov"))),
        // A URL that is no file, bytes that are no image, an ignored type, a failed load: no item.
        std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::FileURL}, ext::FileURL::withString("https://127.0.0.1/x")),
        std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::Movie}, bytesOf("not a file")),
        std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::Data}, notes),
        std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::FileURL}, notes, std::chrono::milliseconds(0),
                                            ext::Error{"NSItemProviderErrorDomain", -1000, "gone"}),
    }});
    ASSERT_TRUE(pump([&] { return action->uploadItems()->pendingLoads() == 0; }));
    std::set<std::string> names;
    for (const auto& item : action->uploadItems()->snapshot()) names.insert(item->fileName());
    EXPECT_EQ(names, (std::set<std::string>{"notes.txt", "photo.png", "clip.mov", "IMG_1734800000.jpg"}));
    const std::string img = bh::CommonUtils::getAppTempPath() + "/IMG_1734800000.jpg";
    EXPECT_EQ(readFile(img), "\x89PNG raw");
    for (const auto& item : action->uploadItems()->snapshot()) {
        if (item->fileName() == "IMG_1734800000.jpg") {
            EXPECT_EQ(item->filePath(), img);
        }
        if (item->fileName() == "notes.txt") {
            EXPECT_EQ(item->filePath(), src.sub("notes.txt"));
        }
        EXPECT_FALSE(item->uploadResult());
    }
}

TEST_F(ActionFixture, ItemsKeepTheOrderOfTheirAttachmentsWhateverOrderTheLoadsEndIn) {
    Providers p;
    std::vector<std::string> want;
    for (int i = 0; i < 6; ++i) {
        want.push_back("n" + std::to_string(i));
        writeFile(src.sub(want.back()), "x");
        p.push_back(fileProvider(src.sub(want.back()), std::chrono::milliseconds(150 - 30 * i)));
    }
    start({p});
    ASSERT_TRUE(loaded(6));
    std::vector<std::string> names;
    for (const auto& item : action->uploadItems()->snapshot()) names.push_back(item->fileName());
    EXPECT_EQ(names, want);
}

TEST_F(ActionFixture, ImagesSharedAsBytesInOneSecondKeepTheirOwnFiles) {
    std::vector<ext::ItemProviderPtr> images;
    for (int i = 0; i < 5; ++i)
        images.push_back(std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::Image},
                                                             bytesOf("image " + std::to_string(i))));
    start({images});
    ASSERT_TRUE(loaded(5));
    const std::string scratch = bh::CommonUtils::getAppTempPath();
    EXPECT_EQ(entries(scratch), (std::vector<std::string>{"IMG_1734800000.jpg", "IMG_1734800000_1.jpg", "IMG_1734800000_2.jpg",
                                                          "IMG_1734800000_3.jpg", "IMG_1734800000_4.jpg"}));
    std::set<std::string> contents;
    for (const auto& name : entries(scratch)) contents.insert(readFile(scratch + "/" + name));
    EXPECT_EQ(contents.size(), 5u);
}

TEST_F(ActionFixture, ScratchFolderIsPrivateAndNeverFollowsALink) {
    // Someone else's folder put in the scratch folder's place by a link.
    const std::string victim = src.sub("victim");
    fs::create_directories(victim);
    writeFile(victim + "/keep.txt", "keep");
    const std::string scratch = bh::CommonUtils::getAppTempPath();
    fs::remove_all(scratch);
    fs::create_directory_symlink(victim, scratch);
    start({{fileProvider(src.sub("x"))}});
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(readFile(victim + "/keep.txt"), "keep");
    EXPECT_EQ(entries(victim), std::vector<std::string>{"keep.txt"});
    struct stat st {};
    ASSERT_EQ(::lstat(scratch.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Written directly, a link is refused.
    const std::string link = src.sub("link");
    fs::create_directory_symlink(victim, link);
    std::string why;
    EXPECT_FALSE(bh::ActionViewController::writeImageData(link, bytesOf("x"), 1, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(entries(victim), std::vector<std::string>{"keep.txt"});
}

TEST_F(ActionFixture, LocalRunCopiesAndANameClashFailsLeavingTheExistingFileAlone) {
    writeFile(src.sub("a.txt"), "new a");
    writeFile(src.sub("b.txt"), "new b");
    writeFile(docs + "/b.txt", "the existing b");
    start({{fileProvider(src.sub("a.txt")), fileProvider(src.sub("b.txt"))}});
    ASSERT_TRUE(loaded(2));
    saveTo({0, 0});
    ASSERT_TRUE(pump([&] { return action->uploadItems()->allFinished(); }));
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(rows(), (std::vector<std::string>{"a.txt|Finished", "b.txt|Failed:File exists"}));
    EXPECT_EQ(readFile(docs + "/a.txt"), "new a");
    EXPECT_EQ(readFile(docs + "/b.txt"), "the existing b");
    EXPECT_EQ(entries(docs), (std::vector<std::string>{"a.txt", "b.txt"}));  // no temporary file left
    // Everything has a result: "Done" closes at once.
    auto done = list()->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(kit::User::tap(done));
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0], input);
    EXPECT_FALSE(bh::DBManager::sharedDBManager().isOpened());
}

TEST_F(ActionFixture, NothingUsableGivesAnEmptyListAndDoneClosesAtOnce) {
    start({{std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::Data}, ext::FileURL::fileURLWithPath("/x"))}});
    ASSERT_TRUE(pump([&] { return action->uploadItems()->pendingLoads() == 0; }));
    saveTo({0, 0});
    ASSERT_TRUE(kit::User::tap(list()->navigationItem().rightBarButtonItem()));
    EXPECT_FALSE(window.visibleAlert());
    EXPECT_EQ(returned.size(), 1u);
}

class RemoteRun : public ActionFixture {
protected:
    void SetUp() override {
        ActionFixture::SetUp();
        ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
        saveConnection(3, "nas", "Office NAS");
        for (int i = 0; i < 3; ++i) {
            names.push_back("f" + std::to_string(i) + ".bin");
            writeFile(src.sub(names.back()), "data " + std::to_string(i));
        }
    }
    std::vector<std::string> uploads() const {
        std::vector<std::string> out;
        for (const auto& e : fakes.journal->entries())
            if (e.rfind("upload ", 0) == 0) out.push_back(e);
        return out;
    }
    bool uploadsReach(std::size_t n) { return pump([&] { return uploads().size() >= n; }); }
    void startRemote(std::vector<std::chrono::milliseconds> delays = {}) {
        Providers p;
        for (std::size_t i = 0; i < names.size(); ++i) p.push_back(fileProvider(src.sub(names[i]), i < delays.size() ? delays[i] : std::chrono::milliseconds(0)));
        start({p});
        if (delays.empty()) {
            ASSERT_TRUE(loaded(names.size()));
        }
        fakes.journal->clear();
        saveTo({1, 0});
    }
    std::vector<std::string> names;
};

TEST_F(RemoteRun, ItemsGoOneAfterAnotherInOrderAndAFailureDoesNotStopTheRun) {
    platform::log::Capture log;
    startRemote();
    ASSERT_TRUE(uploadsReach(1));
    EXPECT_EQ(uploads(), std::vector<std::string>{"upload " + src.sub("f0.bin") + " -> smb://127.0.0.1/"});
    fakes.last()->reportUploadProgress(FakeWrapper::Via::OtherThread, 5, 10);
    ASSERT_TRUE(pump([&] { return rows()[0] == "f0.bin|bar 50"; })) << rows()[0];
    // The next item waits for this one's result.
    pump([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(uploads().size(), 1u);
    fakes.last()->reportUpload(FakeWrapper::Via::OtherThread, std::string("smb://127.0.0.1/f0.bin"), std::nullopt);
    ASSERT_TRUE(uploadsReach(2));
    fakes.last()->reportUpload(FakeWrapper::Via::OtherThread, std::nullopt,
                               bh::Error{"Cifs", 13, std::string("Access denied"), {{"url", "smb://alice:hunter2@127.0.0.1/"}}});
    ASSERT_TRUE(uploadsReach(3));
    fakes.last()->reportUpload(FakeWrapper::Via::MainQueue, std::string("smb://127.0.0.1/f2.bin"), std::nullopt);
    ASSERT_TRUE(pump([&] { return action->uploadItems()->allFinished(); }));
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(rows(), (std::vector<std::string>{"f0.bin|Finished", "f1.bin|Failed:Access denied", "f2.bin|Finished"}));
    const auto uploaded = uploads();
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_NE(uploaded[i].find(names[i]), std::string::npos);
    // The log names domain, code and description only.
    EXPECT_TRUE(log.contains("upload error: Error Domain=Cifs Code=13 \"Access denied\"")) << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.contains("hunter2"));
}

TEST_F(RemoteRun, TheWaitEndsAsSoonAsTheResultIsIn) {
    names.clear();
    for (int i = 0; i < 8; ++i) {
        names.push_back("q" + std::to_string(i));
        writeFile(src.sub(names.back()), "q");
    }
    startRemote();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 1; i <= names.size(); ++i) {
        ASSERT_TRUE(uploadsReach(i));
        fakes.last()->reportUpload(FakeWrapper::Via::OtherThread, std::string("done"), std::nullopt);
    }
    ASSERT_TRUE(pump([&] { return action->uploadItems()->allFinished(); }));
    // Eight sleeps of 0.5 s would take about two seconds on average.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
}

TEST_F(RemoteRun, DoneWhilePendingAsksAndYesCancelsLeavingTheRestPending) {
    startRemote();
    ASSERT_TRUE(uploadsReach(1));
    auto done = list()->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(kit::User::tap(done));
    auto alert = window.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle().value_or(""), "Cancel Transfer");
    EXPECT_EQ(alert->message().value_or(""), "Cancel Transfer");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0].style, kit::AlertAction::Style::Destructive);
    // "No": the run goes on.
    ASSERT_TRUE(kit::User::chooseAction(*alert, "No"));
    EXPECT_TRUE(returned.empty());
    fakes.last()->reportUpload(FakeWrapper::Via::OtherThread, std::string("ok"), std::nullopt);
    ASSERT_TRUE(uploadsReach(2));
    // "Yes": the running upload is cancelled, nothing more starts, the request completes.
    ASSERT_TRUE(kit::User::tap(done));
    auto wrapper = fakes.last();
    ASSERT_TRUE(kit::User::chooseAction(*window.visibleAlert(), "Yes"));
    EXPECT_TRUE(static_cast<bh::BaseWrapper&>(*wrapper).cancelled());
    const auto journal = fakes.journal->entries();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "cancelUpload"), journal.end());
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0], input);
    EXPECT_FALSE(bh::DBManager::sharedDBManager().isOpened());
    wrapper->reportUpload(FakeWrapper::Via::OtherThread, std::string("late"), std::nullopt);  // reports nothing now
    pump([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_EQ(uploads().size(), 2u);
    const auto items = action->uploadItems()->snapshot();
    EXPECT_EQ(items[0]->uploadResult(), std::optional<bool>(true));
    EXPECT_FALSE(items[1]->uploadResult());
    EXPECT_FALSE(items[2]->uploadResult());
}

TEST_F(RemoteRun, RowsShowTheirOwnStateAfterScrollingAndReuse) {
    startRemote();
    auto& table = *list()->tableView();
    table.setVisibleRange(0, 1);
    ASSERT_TRUE(uploadsReach(1));
    fakes.last()->reportUpload(FakeWrapper::Via::OtherThread, std::string("ok"), std::nullopt);
    ASSERT_TRUE(uploadsReach(2));
    fakes.last()->reportUploadProgress(FakeWrapper::Via::OtherThread, 3, 10);  // row 2 is not visible
    pump([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(rows(), std::vector<std::string>{"f0.bin|Finished"});
    table.setVisibleRange(1, 1);  // the cell of row 1 is reused for row 2
    EXPECT_EQ(rows(), std::vector<std::string>{"f1.bin|bar 30"});
    table.setVisibleRange(0, 1);
    EXPECT_EQ(rows(), std::vector<std::string>{"f0.bin|Finished"});
    table.reloadData();
    table.setVisibleRange(0, 3);
    EXPECT_EQ(rows(), (std::vector<std::string>{"f0.bin|Finished", "f1.bin|bar 30", "f2.bin|bar 0"}));
    EXPECT_LE(table.cellsMade(), 3);
}

TEST_F(RemoteRun, AnItemLoadedAfterTheRunStartedIsStillSent) {
    startRemote({std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(700)});
    for (std::size_t i = 1; i <= 2; ++i) {
        ASSERT_TRUE(uploadsReach(i));
        fakes.last()->reportUpload(FakeWrapper::Via::OtherThread, std::string("ok"), std::nullopt);
    }
    ASSERT_TRUE(uploadsReach(3)) << ::testing::PrintToString(fakes.journal->entries());
    EXPECT_NE(uploads()[2].find("f2.bin"), std::string::npos);
    EXPECT_FALSE(action->uploadItems()->allFinished());
    fakes.last()->reportUpload(FakeWrapper::Via::OtherThread, std::string("ok"), std::nullopt);
    ASSERT_TRUE(pump([&] { return action->uploadItems()->allFinished(); }));
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(RemoteRun, ALoadThatOutlastsTheBoundAddsNothingAndNothingStaysPending) {
    bh::FileUpload::setLateLoadBound(std::chrono::milliseconds(300));
    startRemote({std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(2000)});
    for (std::size_t i = 1; i <= 2; ++i) {
        ASSERT_TRUE(uploadsReach(i));
        fakes.last()->reportUpload(FakeWrapper::Via::OtherThread, std::string("ok"), std::nullopt);
    }
    ASSERT_TRUE(pump([&] { return action->uploadItems()->closed(); }));
    EXPECT_TRUE(action->uploadItems()->allFinished());
    ASSERT_TRUE(pump([&] { return action->uploadItems()->pendingLoads() == 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(action->uploadItems()->size(), 2u);
    EXPECT_EQ(uploads().size(), 2u);
}

}  // namespace
}  // namespace bhtest

namespace bhtest {
namespace {

// The same run to a WebDAV and an FTP-family connection: each item goes through that type's wrapper.
class RemoteKinds : public ActionFixture, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(RemoteKinds, EveryItemGoesThroughTheConnectionsWrapper) {
    ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
    saveConnection(GetParam(), "conn", "Server");
    writeFile(src.sub("one.txt"), "1");
    writeFile(src.sub("two.txt"), "2");
    start({{fileProvider(src.sub("one.txt")), fileProvider(src.sub("two.txt"))}});
    ASSERT_TRUE(loaded(2));
    saveTo({1, 0});
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(pump([&] {
            int n = 0;
            for (const auto& e : fakes.journal->entries()) n += e.rfind("upload ", 0) == 0;
            return n >= i;
        }));
        EXPECT_EQ(fakes.last()->kind(), GetParam());
        fakes.last()->reportUpload(FakeWrapper::Via::OtherThread, std::string("ok"), std::nullopt);
    }
    ASSERT_TRUE(pump([&] { return action->uploadItems()->allFinished(); }));
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(rows(), (std::vector<std::string>{"one.txt|Finished", "two.txt|Finished"}));
}

INSTANTIATE_TEST_SUITE_P(Types, RemoteKinds, ::testing::Values(3, 6, 7));

}  // namespace
}  // namespace bhtest
