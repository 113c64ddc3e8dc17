/*
 * Drives WrapperPorxy with fake wrappers that note their calls in a journal and report results
 * when a test tells them to. A typical test starts an operation, lets the fake report on a chosen
 * thread, then checks the handler, the journal and the facade's lifetime. The facade keeps itself
 * alive while an operation runs and lets go on the result or on cancel(), which tests observe
 * through weak pointers. Other tests cover when a download is skipped, how local paths are derived
 * from server data, and which of them are refused.
 */
#include "core/WrapperPorxy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CommonUtils.hpp"
#include "core/PathSafety.hpp"
#include "core/WrapperFactory.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "tests/core/FakeWrapper.hpp"
#include "tests/support/TempDir.hpp"

namespace fs = std::filesystem;
namespace dispatch = platform::dispatch;
using namespace std::chrono_literals;
using bh::BHMetadataPtr;
using bh::OptionalError;
using bh::WrapperPorxy;
using bhtest::FakeRegistry;
using bhtest::FakeWrapper;
using bhtest::makeRecord;
using bhtest::makeServerInfo;
using Via = FakeWrapper::Via;

namespace {

// An upper limit only: the waits return as soon as their condition holds.
constexpr auto kPatience = 20s;
constexpr std::int64_t kStamp = 1700000000123;  // ms; has a fraction of a second on purpose

// Sets access and modification time alike. The milliseconds are split, so 1700000000123 becomes
// 1700000000 s and 123000000 ns. The value must not be negative, since the remainder would then
// give an invalid nanosecond count.
void setMtimeMs(const std::string& path, std::int64_t ms) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The content does not matter to the callers; size and modification time decide the cache rules.
// Parent folders are made first because cache paths may not exist yet.
void writeFileOfSize(const std::string& path, std::size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    bhtest::writeFile(path, std::string(size, 'x'));
}

// Attaching and detaching the delegate also lands in the journal. Tests about operations filter
// those entries out, so they can compare exact lists; the tests about teardown order use the
// unfiltered journal.
std::vector<std::string> withoutDelegateChanges(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.rfind("setDelegate(", 0) != 0) out.push_back(e);
    return out;
}

// The domain is spelled "WrapperProxy", unlike the class name. Code 2000 means there is no wrapper
// for the connection, and 2001, tested below, means a path or name was refused.
bool isServerMissing(const OptionalError& e) {
    return e && e->domain == "WrapperProxy" && e->code == 2000 && e->description == std::string("Server doesn't exist");
}

bool isUnsafePath(const OptionalError& e) { return e && e->domain == "WrapperProxy" && e->code == 2001; }

// A delegate that only counts, for the plain operations.
class PlainDelegate : public bh::WrapperPorxyDelegate {
public:
    bool respondsToCallback(bh::WrapperCallback) const override { return true; }
};

// Everything a handler operation delivered.
struct Outcome {
    // Handlers may run on another thread while the test thread polls, so the counter is atomic.
    // The path, list and error handlers raise it last, which means that a test that sees the new
    // count also sees the plain fields written before it.
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    std::optional<std::string> path;
    std::optional<bh::MetadataList> list;
    OptionalError error;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;

    // The handler keeps a bare pointer to this Outcome, so the object must outlive the operation
    // or the operation must be cancelled first.
    WrapperPorxy::PathHandler pathHandler() {
        return [this](const std::optional<std::string>& p, const OptionalError& e) {
            path = p;
            error = e;
            onMain = dispatch::isMainThread();
            ++calls;
        };
    }
    WrapperPorxy::ListDirHandler listHandler() {
        return [this](const std::optional<bh::MetadataList>& l, const OptionalError& e) {
            list = l;
            error = e;
            onMain = dispatch::isMainThread();
            ++calls;
        };
    }
    WrapperPorxy::PairHandler pairHandler() {
        // The two records are dropped and onMain is not set, so a test must not read onMain after
        // a copy, move or rename.
        return [this](const BHMetadataPtr&, const BHMetadataPtr&, const OptionalError& e) {
            error = e;
            ++calls;
        };
    }
    WrapperPorxy::ProgressHandler progressHandler() {
        return [this](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); };
    }
};

// ---- Creation

TEST(WrapperPorxyTest, FactoryTableForProtocolTypes) {
    // The registry is asked to fake types outside the real range too, so the null results below
    // show that those types are turned down and not merely left unregistered.
    FakeRegistry fakes({-1, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    auto delegate = std::make_shared<PlainDelegate>();
    for (std::int32_t type = -1; type <= 8; ++type) {
        auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(type), delegate);
        // For a type without a wrapper the pointer is null, and the cast of null is null again, so
        // both branches can use the same variable.
        auto* fake = dynamic_cast<FakeWrapper*>(proxy->wrapper().get());
        if (type >= 1 && type <= 7) {
            ASSERT_NE(fake, nullptr) << type;
            EXPECT_EQ(fake->kind(), type);
            EXPECT_EQ(fake->delegate(), delegate) << type;  // the given delegate reaches the wrapper
        } else {
            EXPECT_EQ(proxy->wrapper(), nullptr) << type;
        }
        EXPECT_EQ(proxy->saveToFolder(), std::nullopt);
    }
    // The registry takes no creator for the other types.
    EXPECT_FALSE(bh::WrapperFactory::registerWrapper(8, {}));
    EXPECT_EQ(bh::WrapperFactory::createWrapper(8, makeServerInfo(8)), nullptr);
}

// Without a wrapper, each operation must still call its handler exactly once, before the call
// returns. A caller that waits for its handler would otherwise hang.
TEST(WrapperPorxyTest, NoWrapperGivesEveryHandlerServerDoesNotExist) {
    FakeRegistry fakes;
    auto folder = makeRecord("/", "/", true);
    struct Row {
        const char* op;
        std::function<void(WrapperPorxy&, Outcome&)> start;
    };
    const Row rows[] = {
        {"list", [&](WrapperPorxy& p, Outcome& o) { p.contentsOfDirectoryAtPath(folder, o.listHandler()); }},
        {"download", [&](WrapperPorxy& p, Outcome& o) { p.downloadWithMetadata(folder, o.pathHandler(), nullptr); }},
        {"upload", [&](WrapperPorxy& p, Outcome& o) { p.startUploadLocalFile("/tmp/f", folder, 0, o.pathHandler(), nullptr); }},
        {"copy", [&](WrapperPorxy& p, Outcome& o) { p.copyFrom(folder, folder, o.pairHandler(), nullptr); }},
        {"move", [&](WrapperPorxy& p, Outcome& o) { p.moveFrom(folder, folder, o.pairHandler(), nullptr); }},
        {"rename", [&](WrapperPorxy& p, Outcome& o) { p.renameFrom(folder, folder, o.pairHandler()); }},
    };
    for (const Row& row : rows) {
        Outcome outcome;
        // The local pointer is the sole outside owner, so an expired weak pointer after the scope
        // shows that the facade kept no hold on itself after the early failure.
        std::weak_ptr<WrapperPorxy> weak;
        {
            auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(0));
            weak = proxy;
            row.start(*proxy, outcome);
            EXPECT_EQ(outcome.calls, 1) << row.op;  // at once, on the caller's thread
        }
        EXPECT_TRUE(isServerMissing(outcome.error)) << row.op;
        EXPECT_FALSE(outcome.path.has_value()) << row.op;
        EXPECT_FALSE(outcome.list.has_value()) << row.op;
        EXPECT_TRUE(weak.expired()) << row.op;  // the hold was released
    }
}

// The synchronous calls differ in how they fail: listing and download fill in the error, while
// createFolderSync returns false and leaves the error as it was. A caller cannot rely on the error
// alone.
TEST(WrapperPorxyTest, SyncOperationsWithoutWrapper) {
    auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(0));
    auto m = makeRecord("/f", "f");
    OptionalError error;
    EXPECT_FALSE(proxy->contentsOfDirectoryAtPathSync(m, error).has_value());
    EXPECT_TRUE(isServerMissing(error));
    error.reset();
    EXPECT_FALSE(proxy->startDownloadSync(m, error));
    EXPECT_TRUE(isServerMissing(error));
    error.reset();
    EXPECT_FALSE(proxy->createFolderSync(m, error));
    EXPECT_FALSE(error.has_value());  // left untouched
    EXPECT_FALSE(proxy->startDownloadThumbnailSync(m));
}

// ---- Handlers and lifetime

TEST(WrapperPorxyTest, HandlerRunsOnTheMainQueueWithTheWrapperResults) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    Outcome listed;
    Outcome downloaded;
    auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(3));
    auto fake = fakes.last();
    proxy->contentsOfDirectoryAtPath(makeRecord("smb://nas/share/", "share", true), listed.listHandler());
    bh::MetadataList records{makeRecord("smb://nas/share/a.txt", "a.txt")};
    // Posting to the main queue does not run the handler; it has to wait until runUntil pumps the
    // queue, which is why the count is still zero on the next line.
    fake->reportList(Via::MainQueue, records, std::nullopt);
    EXPECT_EQ(listed.calls, 0);  // nobody pumped the main queue yet
    ASSERT_TRUE(dispatch::runUntil([&] { return listed.calls == 1; }, kPatience));
    EXPECT_TRUE(listed.onMain);
    ASSERT_TRUE(listed.list.has_value());
    EXPECT_EQ(*listed.list, records);
    EXPECT_FALSE(listed.error.has_value());

    // A wrapper's error passes through unchanged.
    proxy->setSaveToFolder(std::nullopt);
    // Carries a description and extra data on purpose, so that the equality check below would
    // notice a facade that rebuilt the error from its code alone.
    bh::Error failure{"CifsWrapper", 1001, std::string("Cannot init context"), {{"k", "v"}}};
    auto m = makeRecord("smb://nas/share/a.txt", "a.txt");
    m->localPath = "/ignored";
    proxy->downloadWithMetadata(m, downloaded.pathHandler(), nullptr);
    fake->reportDownload(Via::MainQueue, std::nullopt, failure);
    ASSERT_TRUE(dispatch::runUntil([&] { return downloaded.calls == 1; }, kPatience));
    EXPECT_TRUE(downloaded.onMain);
    EXPECT_EQ(downloaded.error, failure);
    EXPECT_FALSE(downloaded.path.has_value());
}

TEST(WrapperPorxyTest, CallerMayLetGoMidOperation) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    Outcome outcome;
    std::weak_ptr<WrapperPorxy> weak;
    {
        auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(3));
        weak = proxy;
        proxy->contentsOfDirectoryAtPath(makeRecord("smb://nas/share/", "share", true), outcome.listHandler());
    }
    ASSERT_FALSE(weak.expired());  // the facade holds itself while the listing runs
    // This reference keeps the fake alive after the facade is gone, so its delegate can still be
    // inspected at the end.
    auto fake = fakes.last();
    // Cleared so that the journal holds nothing but the teardown.
    fakes.journal->clear();
    // The facade is released on the reporting thread, so its destructor may still be running there
    // when the weak pointer already reads as expired.
    fake->reportList(Via::OtherThread, bh::MetadataList{}, std::nullopt);
    // The count drops before the destructor has run through, so wait for its last step too.
    ASSERT_TRUE(dispatch::runUntil([&] { return weak.expired() && fakes.journal->entries().size() >= 4; }, kPatience));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.onMain);  // on the thread the wrapper reported on
    // The end of the facade: the wrapper is detached first, then cancelled in this order.
    EXPECT_EQ(fakes.journal->entries(),
              (std::vector<std::string>{"setDelegate(none)", "cancelDownload", "cancelListContents", "cancelUpload"}));
    EXPECT_EQ(fake->delegate(), nullptr);
}

// Compared with the destructor in the previous test, cancel() stops the upload before the listing
// and also cancels a search. The delegate is detached first in both, so that nothing the wrapper
// reports while being cancelled can reach the facade.
TEST(WrapperPorxyTest, CancelDetachesCancelsInOrderAndSilencesLateCallbacks) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    Outcome outcome;
    std::weak_ptr<WrapperPorxy> weak;
    auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(3));
    weak = proxy;
    auto fake = fakes.last();
    proxy->downloadWithMetadata(makeRecord("smb://nas/share/a.txt", "a.txt"), outcome.pathHandler(),
                                outcome.progressHandler());
    // Already on their way when the caller cancels.
    fake->reportDownloadProgress(Via::MainQueue, 1, 2);
    fake->reportDownload(Via::MainQueue, std::string("/x"), std::nullopt);
    fakes.journal->clear();

    proxy->cancel();
    EXPECT_EQ(fakes.journal->entries(), (std::vector<std::string>{"setDelegate(none)", "cancelDownload", "cancelUpload",
                                                                  "cancelListContents", "cancelSearch"}));
    EXPECT_EQ(proxy->delegate(), nullptr);
    EXPECT_EQ(fake->delegate(), nullptr);

    // Late callbacks straight from a wrapper, then the ones already posted.
    proxy->downloadProgress(3, 4);
    // Calls the facade directly, as a wrapper would that had picked up the delegate before it was
    // detached. The handlers must already be gone by then.
    proxy->didDownloadFileAtPath(std::string("/y"), std::nullopt);
    proxy.reset();
    // Runs the two reports that were posted before the cancel. They arrive after the test has let
    // go of the facade and must neither reach the handler nor touch a dead object.
    dispatch::drainMain();
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_TRUE(weak.expired());  // the hold went with the cancel
}

// cancel() is not final: it takes the delegate off the wrapper, and the next operation must attach
// it again, or the report would go nowhere.
TEST(WrapperPorxyTest, AnOperationAfterCancelDeliversAgain) {
    FakeRegistry fakes;
    Outcome outcome;
    auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(3));
    proxy->cancel();
    proxy->contentsOfDirectoryAtPath(makeRecord("smb://nas/s/", "s", true), outcome.listHandler());
    fakes.last()->reportList(Via::Now, bh::MetadataList{}, std::nullopt);
    EXPECT_EQ(outcome.calls, 1);
}

// Only the final result ends an operation. Progress reports are passed on as they come, including
// the repeated 130000, and do not release the facade's hold on itself.
TEST(WrapperPorxyTest, ProgressAnyNumberOfTimesLeavesTheHold) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    Outcome outcome;
    std::weak_ptr<WrapperPorxy> weak;
    {
        auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(3));
        weak = proxy;
        proxy->startUploadLocalFile("/tmp/f.bin", makeRecord("smb://nas/share/", "share", true), 0,
                                    outcome.pathHandler(), outcome.progressHandler());
    }
    auto fake = fakes.last();
    for (std::int64_t done : {0, 65000, 130000, 130000}) fake->reportUploadProgress(Via::Now, done, 130000);
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(outcome.calls, 0);
    fake->reportUpload(Via::Now, std::string("smb://nas/share/f.bin"), std::nullopt);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.path, std::optional<std::string>("smb://nas/share/f.bin"));
    EXPECT_EQ(outcome.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                    {0, 130000}, {65000, 130000}, {130000, 130000}, {130000, 130000}}));
    fake.reset();
    EXPECT_TRUE(weak.expired());
}

// Type 2 must receive its upload option before the upload starts; type 3 gets no such call
// although the same value 5 is passed in.
TEST(WrapperPorxyTest, GoogleDriveGetsTheUploadOptionFirst) {
    FakeRegistry fakes;
    auto folder = makeRecord("root", "My Drive", true);
    for (std::int32_t type : {2, 3}) {
        fakes.journal->clear();
        auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(type));
        proxy->startUploadLocalFile("/tmp/f.bin", folder, 5, [](auto&, auto&) {}, nullptr);
        std::vector<std::string> expected{"upload /tmp/f.bin -> root"};
        if (type == 2) expected.insert(expected.begin(), "setUploadOption(5)");
        EXPECT_EQ(withoutDelegateChanges(fakes.journal->entries()), expected) << type;
        // The fake never reports this upload, so cancel() is what releases the facade's hold on
        // itself.
        proxy->cancel();
    }
}

// The setting is handed on to the type 3 wrapper and dropped for type 7. The facade's getter stays
// false even after true was set, so it cannot be used to read the setting back.
TEST(WrapperPorxyTest, ReuseSmbContextReachesOnlyTheSmbWrapper) {
    FakeRegistry fakes;
    for (std::int32_t type : {3, 7}) {
        fakes.journal->clear();
        auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(type));
        proxy->setReuseSmbContext(true);
        EXPECT_FALSE(proxy->reuseSmbContext());  // the facade's own flag stays
        const auto entries = withoutDelegateChanges(fakes.journal->entries());
        EXPECT_EQ(entries, type == 3 ? std::vector<std::string>{"reuseSmbContext(1)"} : std::vector<std::string>{});
    }
}

// The flag is stored in the wrapper and not in the facade. Without a wrapper the setter has no
// lasting effect and the getter answers false.
TEST(WrapperPorxyTest, QuickDownloadIsTheWrappers) {
    FakeRegistry fakes;
    auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(7));
    proxy->setEnableQuickDownload(true);
    EXPECT_TRUE(proxy->wrapper()->quickDownload());
    EXPECT_TRUE(proxy->enableQuickDownload());
    auto none = WrapperPorxy::initWithServerInfo(makeServerInfo(0));
    none->setEnableQuickDownload(true);
    EXPECT_FALSE(none->enableQuickDownload());
}

// ---- Download rules

struct NeedRow {
    const char* size;  // "equal", "different", "zero", "unknown"
    // Modification time of the cached file minus the record's timestamp; negative when the file is
    // older.
    std::int64_t deltaMs;
    // Whether existsInCacheForMetadata accepts the file. It looks at the size and not at the age,
    // so a file can be cached and still need a download.
    bool cached;
    bool need;
};

// A copy is current when its time lies less than 10 seconds from the record's, in either
// direction: 9900 ms passes and 10000 ms does not. The file is 10 bytes long, so a recorded size
// of 11 rules it out, while a size of zero or an unknown one is not held against it.
TEST(WrapperPorxyTest, NeedDownloadFromServerTable) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(6));
    const NeedRow rows[] = {
        {"equal", 9900, true, false},       {"equal", 10000, true, true},       {"equal", -9900, true, false},
        {"equal", -10000, true, true},      {"different", 9900, false, true},   {"different", 10000, false, true},
        {"different", -9900, false, true},  {"zero", 9900, true, false},        {"zero", 10000, true, true},
        {"zero", -9900, true, false},       {"unknown", 9900, true, false},     {"unknown", 10000, true, true},
        {"unknown", -9900, true, false},
    };
    for (const NeedRow& row : rows) {
        auto m = makeRecord("/docs/f.txt", "f.txt");
        m->timestamp = kStamp;
        const std::string size = row.size;
        if (size == "equal") m->fileSizeInBytes = 10;
        if (size == "different") m->fileSizeInBytes = 11;
        if (size == "zero") m->fileSizeInBytes = 0;
        const std::string cached = proxy->localCachePathForMetadata(m);
        ASSERT_EQ(cached, layout.cacheFolder() + "/srv1/docs/f.txt");
        writeFileOfSize(cached, 10);
        setMtimeMs(cached, kStamp + row.deltaMs);
        const std::string label = size + " " + std::to_string(row.deltaMs);
        EXPECT_EQ(proxy->existsInCacheForMetadata(m), row.cached) << label;
        EXPECT_EQ(proxy->needDownloadFromServer(m), row.need) << label;

        // A record without a timestamp gives nothing to compare the file's time with, so a
        // download is needed even when the size fits.
        auto noStamp = makeRecord("/docs/f.txt", "f.txt");
        noStamp->fileSizeInBytes = m->fileSizeInBytes;
        EXPECT_TRUE(proxy->needDownloadFromServer(noStamp)) << label;
        // A folder record is not satisfied by a plain file at its path, whatever that file's size
        // and time.
        auto folder = makeRecord("/docs/f.txt", "f.txt", true);
        folder->timestamp = kStamp;
        folder->fileSizeInBytes = m->fileSizeInBytes;
        EXPECT_FALSE(proxy->existsInCacheForMetadata(folder)) << label;
        EXPECT_TRUE(proxy->needDownloadFromServer(folder)) << label;
    }
    // Nothing cached: needed.
    auto missing = makeRecord("/docs/none.txt", "none.txt");
    missing->timestamp = kStamp;
    EXPECT_FALSE(proxy->existsInCacheForMetadata(missing));
    EXPECT_TRUE(proxy->needDownloadFromServer(missing));
}

// The same limit seen through a real download. At 9900 ms the handler gets the cached path at once
// and the wrapper is not asked; at 10000 ms the wrapper receives the download with the cache path
// as its target.
TEST(WrapperPorxyTest, CacheDownloadIsSkippedForACurrentCopy) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(6));
    auto m = makeRecord("/docs/f.txt", "f.txt");
    m->timestamp = kStamp;
    m->fileSizeInBytes = 3;
    const std::string cached = layout.cacheFolder() + "/srv1/docs/f.txt";
    for (std::int64_t delta : {9900, 10000}) {
        fakes.journal->clear();
        writeFileOfSize(cached, 3);
        setMtimeMs(cached, kStamp + delta);
        Outcome outcome;
        proxy->downloadWithMetadata(m, outcome.pathHandler(), nullptr);
        if (delta == 9900) {
            EXPECT_EQ(outcome.calls, 1);
            EXPECT_EQ(outcome.path, std::optional<std::string>(cached));
            EXPECT_FALSE(outcome.error.has_value());
            EXPECT_TRUE(withoutDelegateChanges(fakes.journal->entries()).empty());
        } else {
            EXPECT_EQ(outcome.calls, 0);
            EXPECT_EQ(withoutDelegateChanges(fakes.journal->entries()),
                      std::vector<std::string>{"download /docs/f.txt -> " + cached});
        }
        // In the second pass the download is still open. Cancelling it drops the handler, which
        // points at an Outcome that ends with this pass.
        proxy->cancel();
    }
}

// With a save-to folder the times must match to the millisecond, without the 10 seconds granted to
// the cache: one millisecond apart is enough to download again. A missing file or a missing
// timestamp leads to a download too.
TEST(WrapperPorxyTest, SaveToRule) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    bhtest::TempDir backup;
    const std::string target = backup.sub("a.txt");
    struct Row {
        const char* label;
        bool fileThere;
        std::optional<std::int64_t> stamp;
        std::int64_t fileMtime;
        bool immediate;
    };
    const Row rows[] = {
        {"same instant", true, kStamp, kStamp, true},
        {"one second apart", true, kStamp, kStamp + 1000, false},
        {"one millisecond apart", true, kStamp, kStamp - 1, false},
        {"no file", false, kStamp, 0, false},
        {"no timestamp", true, std::nullopt, kStamp, false},
    };
    for (const Row& row : rows) {
        std::error_code ec;
        // The target is shared by all rows, so each pass starts without the file that an earlier
        // one left behind.
        fs::remove(target, ec);
        if (row.fileThere) {
            bhtest::writeFile(target, "old");
            setMtimeMs(target, row.fileMtime);
        }
        auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(3));
        proxy->setSaveToFolder(backup.path());
        EXPECT_EQ(fakes.last()->saveToFolder(), std::optional<std::string>(backup.path()));
        fakes.journal->clear();
        auto m = makeRecord("smb://nas/share/a.txt", "a.txt");
        m->timestamp = row.stamp;
        Outcome outcome;
        proxy->downloadWithMetadata(m, outcome.pathHandler(), nullptr);
        const auto asked = withoutDelegateChanges(fakes.journal->entries());
        if (row.immediate) {
            EXPECT_EQ(outcome.calls, 1) << row.label;
            EXPECT_EQ(outcome.path, std::optional<std::string>(target)) << row.label;
            EXPECT_FALSE(outcome.error.has_value()) << row.label;
            EXPECT_TRUE(asked.empty()) << row.label;
        } else {
            EXPECT_EQ(outcome.calls, 0) << row.label;
            EXPECT_EQ(asked, std::vector<std::string>{"download smb://nas/share/a.txt -> " + target}) << row.label;
        }

        // The synchronous form follows the same rule and points the record at the target.
        fakes.journal->clear();
        auto s = makeRecord("smb://nas/share/a.txt", "a.txt");
        s->timestamp = row.stamp;
        OptionalError error;
        // The fake's own synchronous download is told to fail, so a true result can only mean that
        // the existing file was accepted without asking the wrapper.
        fakes.last()->syncResult = false;
        EXPECT_EQ(proxy->startDownloadSync(s, error), row.immediate) << row.label;
        // Set in both cases, so the caller finds the file in the record whether it was fetched or
        // already there.
        EXPECT_EQ(s->localPath, target) << row.label;
        EXPECT_EQ(withoutDelegateChanges(fakes.journal->entries()).size(), row.immediate ? 0u : 1u) << row.label;
        proxy->cancel();
    }
}

// A plain folder download avoids the existing "N" and takes "N-1", while a sync download goes into
// "N" itself. Types 3 and 6 name the folder after the last part of its path: the last row gives
// "M" although its record is called "N". For type 2 the path is an identifier, so the record's
// name is used.
TEST(WrapperPorxyTest, FolderDownloadTakesAFreeNameAndBecomesTheSaveToFolder) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    bhtest::TempDir backup;
    fs::create_directory(backup.sub("N"));
    struct Row {
        std::int32_t type;
        const char* path;
        bool sync;
        const char* expected;
    };
    const Row rows[] = {
        {3, "smb://nas/share/N/", false, "N-1"},
        {3, "smb://nas/share/N/", true, "N"},
        {2, "0BxId", false, "N-1"},  // clouds take the record's name
        {6, "/dav/M", false, "M"},
    };
    for (const Row& row : rows) {
        fakes.journal->clear();
        auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(row.type));
        proxy->setSaveToFolder(backup.path());
        auto m = makeRecord(row.path, "N", true);
        m->isSyncDownload = row.sync;
        proxy->startDownloadWithMetadata(m);
        const std::string target = backup.sub(row.expected);
        EXPECT_EQ(withoutDelegateChanges(fakes.journal->entries()),
                  std::vector<std::string>{std::string("download ") + row.path + " -> " + target})
            << row.path;
        // The new folder replaces the save-to folder in the facade and in the wrapper, so that
        // what is downloaded next goes inside it.
        EXPECT_EQ(proxy->saveToFolder(), std::optional<std::string>(target));
        EXPECT_EQ(fakes.last()->saveToFolder(), std::optional<std::string>(target));
    }
}

// ---- Cache paths and root folders

TEST(WrapperPorxyTest, CachePathTable) {
    bhtest::FolderLayout layout;
    const std::string root = layout.cacheFolder() + "/srv1";
    struct Row {
        std::int32_t type;
        const char* path;
        const char* name;
        const char* identifier;
        bool isDir;
        const char* expected;  // below root
        const char* created;   // folder that must exist afterwards, below root
    };
    const Row rows[] = {
        {3, "smb://nas/share/a/b.txt", "b.txt", "", false, "/nas/share/a/b.txt", "/nas/share/a"},
        {3, "smb://nas/share/dir/", "dir", "", true, "/nas/share/dir", "/nas/share/dir"},
        {7, "ftp://h/dir/f.txt", "f.txt", "", false, "/ftp:/h/dir/f.txt", "/ftp:/h/dir"},
        {6, "/docs/f.txt", "f.txt", "", false, "/docs/f.txt", "/docs"},
        {1, "/Photos/", "Photos", "", true, "/Photos", "/Photos"},
        {2, "ignored", "n.txt", "id1", false, "/id1_n.txt", ""},
        {4, "root", "Photos", "F1", true, "/F1_Photos.TRANSMISSION_FILE_FORMAT_FOLDER", ""},
        {5, "0", "a/b\\c.txt", "77", false, "/77_a b c.txt", ""},
    };
    for (const Row& row : rows) {
        std::error_code ec;
        // Cleared for each row, so that the folders found afterwards were made by this call.
        fs::remove_all(root, ec);
        auto info = makeServerInfo(row.type);
        auto m = makeRecord(row.path, row.name, row.isDir);
        m->identifier = row.identifier;
        const std::string got = WrapperPorxy::cachePathForMetadata(m, info);
        EXPECT_EQ(got, root + row.expected) << row.path;
        EXPECT_TRUE(fs::is_directory(root)) << row.path;
        if (*row.created) {
            EXPECT_TRUE(fs::is_directory(root + row.created)) << row.path;
        } else {
            EXPECT_TRUE(fs::is_empty(root)) << row.path;  // nothing made for cloud items
        }
        if (!row.isDir) {
            EXPECT_FALSE(fs::exists(got)) << row.path;  // a file's own path is left alone
        }
    }
    // Without a connection the record's own local path.
    auto local = makeRecord("/docs/f.txt", "f.txt");
    local->localPath = "/somewhere/f.txt";
    EXPECT_EQ(WrapperPorxy::cachePathForMetadata(local, nullptr), "/somewhere/f.txt");

    // The playback positions of a connection's record use the same rule.
    auto info = makeServerInfo(6);
    auto m = makeRecord("/docs/song.mp3", "song.mp3");
    // The position file sits beside the cached file, under the same path with ".pos" added.
    EXPECT_EQ(bh::CommonUtils::posFilePath(info.get(), *m), std::optional<std::string>(root + "/docs/song.mp3.pos"));
}

// No connection and type 0 both lead to the local Documents folder, which is made on the way. The
// unknown types 8 and -1 still give a folder record, but one with empty name and path, so a caller
// may use the pointer without a null check and has to look at the path.
TEST(WrapperPorxyTest, RootFolderTable) {
    bhtest::FolderLayout layout;
    struct Row {
        std::optional<std::int32_t> type;  // none: no connection
        std::string name;
        std::string path;
        std::string identifier;
    };
    const std::string docs = layout.container + "/Documents";
    const Row rows[] = {
        {std::nullopt, "/", docs, ""},
        {0, "/", docs, ""},
        {1, "/", "/", ""},
        {2, "My Drive", "root", "root"},
        {3, "share", "smb://nas/share", ""},
        {4, "OneDrive", "root", "root"},
        {5, "Box", "0", "0"},
        {6, "/", "/", ""},
        {7, "/", "ftp://nas/", ""},
        {8, "", "", ""},
        {-1, "", "", ""},
    };
    for (const Row& row : rows) {
        std::shared_ptr<bh::ServerInfo> info;
        if (row.type) {
            info = makeServerInfo(*row.type);
            info->setValue(std::string(*row.type == 3 ? "nas/share" : "nas"), "SMB_SERVER_ADDR_KEY");
        }
        auto root = WrapperPorxy::rootFolderForServerInfo(info);
        ASSERT_NE(root, nullptr);
        const std::string label = row.type ? std::to_string(*row.type) : "none";
        EXPECT_TRUE(root->isDir) << label;
        EXPECT_EQ(root->name, row.name) << label;
        EXPECT_EQ(root->path, row.path) << label;
        EXPECT_EQ(root->identifier, row.identifier) << label;
    }
    EXPECT_TRUE(fs::is_directory(docs));
}

// ---- Names and paths from the server stay in their folders

TEST(WrapperPorxyTest, CachePathsThatWouldLeaveTheCacheAreRefused) {
    // A refusal is an empty string, which callers must check before using the path. Climbing is
    // counted along the whole path: "/a/../../x.txt" goes one level down and two up, so it ends
    // above the connection's folder.
    bhtest::FolderLayout layout;
    struct Row {
        std::int32_t type;
        std::string path;
        std::string identifier;
        bool isDir;
    };
    // Strings with a zero byte give their length, as the byte would otherwise end them early and
    // the row would test a harmless path.
    const Row rows[] = {
        {3, "smb://nas/share/../../../x.txt", "", false},
        {3, "smb://../../x/", "", true},
        {6, "/../x.txt", "", false},
        {6, "/a/../../x.txt", "", false},
        {7, "ftp://h/../../../y", "", true},
        {6, "/", "", false},        // a file standing for the whole cache folder
        {6, "/a/..", "", false},
        {6, std::string("/a\0b", 4), "", false},
        {2, "x", "../x", false},
        {4, "x", "a/b", false},
        {5, "x", std::string("a\0", 2), false},
    };
    for (const Row& row : rows) {
        auto m = makeRecord(row.path, "x.txt", row.isDir);
        m->identifier = row.identifier;
        EXPECT_EQ(WrapperPorxy::cachePathForMetadata(m, makeServerInfo(row.type)), "") << row.path << row.identifier;
    }
    // Only the connection's root folder was made; nothing beside it or above it.
    std::vector<std::string> made;
    // The whole sandbox is listed because the order of steps matters: folders for a path may be
    // made only after the path has been accepted.
    for (const auto& e : fs::recursive_directory_iterator(layout.sandbox)) made.push_back(e.path().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{layout.sandbox + "/Library", layout.sandbox + "/Library/Caches",
                                              layout.cacheFolder(), layout.cacheFolder() + "/srv1"}));
    // A folder record may be the cache root itself, and ".." inside it is harmless.
    EXPECT_EQ(WrapperPorxy::cachePathForMetadata(makeRecord("/", "/", true), makeServerInfo(6)),
              layout.cacheFolder() + "/srv1");
    EXPECT_EQ(WrapperPorxy::cachePathForMetadata(makeRecord("/a/../b.txt", "b.txt"), makeServerInfo(6)),
              layout.cacheFolder() + "/srv1/a/../b.txt");
}

// The identifier names the folder that purgeCache() deletes with its content. Joined as it stands,
// an empty one or "." would mean the whole cache folder and ".." the folder above it, so such
// identifiers must yield no root path and purging must then do nothing.
TEST(WrapperPorxyTest, ConnectionIdentifiersThatCannotNameOneFolder) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    const std::string cache = bh::CommonUtils::getAppCacheFolderPath();
    bhtest::writeFile(cache + "/keep.txt", "k");
    // The two marker files sit in the cache folder and one level above it, so a purge that reached
    // either level would be noticed.
    bhtest::writeFile(layout.sandbox + "/Library/Caches/above.txt", "k");
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "../..", std::string("a\0", 2)}) {
        auto info = makeServerInfo(6, id);
        EXPECT_EQ(WrapperPorxy::cacheRootFolderWithServerInfo(info), "") << id;
        EXPECT_EQ(WrapperPorxy::cachePathForMetadata(makeRecord("/f.txt", "f.txt"), info), "") << id;
        auto proxy = WrapperPorxy::initWithServerInfo(info);
        proxy->purgeCache();
        EXPECT_TRUE(fs::exists(cache + "/keep.txt")) << id;
        EXPECT_TRUE(fs::exists(layout.sandbox + "/Library/Caches/above.txt")) << id;
    }
    // A sound identifier: its own folder goes, and nothing else.
    auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(6, "srv2"));
    // Asking for the root folder also makes it, so the file can be written without creating the
    // folder first.
    bhtest::writeFile(proxy->cacheRootFolder() + "/f.txt", "f");
    proxy->purgeCache();
    EXPECT_FALSE(fs::exists(cache + "/srv2"));
    EXPECT_TRUE(fs::exists(cache + "/keep.txt"));
}

// A file's target is built from the record's name and a folder's from the last part of its path,
// so both kinds of source are tried. The last row has no save-to folder and fails because its
// cache path would climb out.
TEST(WrapperPorxyTest, DownloadNamesThatWouldLeaveTheSaveToFolderAreRefused) {
    bhtest::FolderLayout layout;
    FakeRegistry fakes;
    bhtest::TempDir backup;
    struct Row {
        std::string path;
        std::string name;
        bool isDir;
        bool withSaveTo;
    };
    const Row rows[] = {
        {"smb://nas/share/x", "..", false, true},
        {"smb://nas/share/x", ".", false, true},
        {"smb://nas/share/x", "", false, true},
        {"smb://nas/share/x", "a/b", false, true},
        {"smb://nas/share/x", "../../myDoc/db/db.sqlite", false, true},
        {"smb://nas/share/x", std::string("a\0b", 3), false, true},
        {"smb://nas/share/..", "N", true, true},   // the folder's name is its path's last part
        {"smb://nas/share/N/", "N", true, false},  // a folder needs a folder to go into
        {"smb://nas/share/../../../x.txt", "x.txt", false, false},
    };
    for (const Row& row : rows) {
        auto proxy = WrapperPorxy::initWithServerInfo(makeServerInfo(3));
        if (row.withSaveTo) proxy->setSaveToFolder(backup.path());
        fakes.journal->clear();
        Outcome outcome;
        auto m = makeRecord(row.path, row.name, row.isDir);
        proxy->downloadWithMetadata(m, outcome.pathHandler(), nullptr);
        // The refusal comes through the handler, once and before the call returns, and the wrapper
        // is not asked at all.
        EXPECT_EQ(outcome.calls, 1) << row.path << " " << row.name;
        EXPECT_TRUE(isUnsafePath(outcome.error)) << row.path << " " << row.name;
        EXPECT_FALSE(outcome.path.has_value());
        EXPECT_TRUE(withoutDelegateChanges(fakes.journal->entries()).empty()) << row.path << " " << row.name;

        if (!row.isDir) {
            OptionalError error;
            EXPECT_FALSE(proxy->startDownloadSync(m, error));
            EXPECT_TRUE(isUnsafePath(error));
            // The record stays as it was, in contrast to an accepted download, which points
            // localPath at the target.
            EXPECT_TRUE(m->localPath.empty());
        }
    }
    EXPECT_TRUE(fs::is_empty(backup.path()));
}

// A file name is refused when it is empty, "." or "..", or holds a slash or a zero byte. Three
// dots are an ordinary name, and a backslash is an ordinary character here.
TEST(WrapperPorxyTest, PathSafetyHelpers) {
    using bh::PathSafety;
    for (const std::string& name : std::vector<std::string>{"a", "a.txt", "...", ".hidden", "a b", "a\\b"})
        EXPECT_TRUE(PathSafety::isSafeFileName(name)) << name;
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "/", "a/b", "/a", "a/", std::string("a\0", 2)})
        EXPECT_FALSE(PathSafety::isSafeFileName(name)) << name;
    EXPECT_EQ(PathSafety::appendFileName("/f", "a.txt"), std::optional<std::string>("/f/a.txt"));
    EXPECT_EQ(PathSafety::appendFileName("", "a.txt"), std::nullopt);
    EXPECT_EQ(PathSafety::appendFileName("/f", ".."), std::nullopt);
    struct Row {
        const char* relative;
        // The path may end at its starting folder but must not rise above it on the way. "a/../.."
        // goes through the depths 1, 0 and -1 and fails; "/../a" ends at 0 but fails as well,
        // because it dips to -1 first.
        bool inside;
        // The stricter form, asked for with true: the path must also end beneath the starting
        // folder. "a/.." ends at depth 0, so it is inside but not below, while "a/../b" ends at
        // depth 1 and passes both. Empty parts, as in "a//b", do not change the depth.
        bool below;
    };
    const Row rows[] = {
        {"", true, false},      {"/", true, false},        {"a", true, true},      {"/a/b/", true, true},
        {"a/..", true, false},  {"a/../b", true, true},    {"..", false, false},   {"a/../..", false, false},
        {"./.", true, false},   {"/../a", false, false},   {"a//b", true, true},   {"ftp://h/f", true, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PathSafety::staysInside(row.relative), row.inside) << row.relative;
        EXPECT_EQ(PathSafety::staysInside(row.relative, true), row.below) << row.relative;
    }
}

}  // namespace
