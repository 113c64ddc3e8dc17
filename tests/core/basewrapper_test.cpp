/*
 * Pins down what BaseWrapper does when a subclass overrides nothing, and when a result may reach
 * its delegate. The asynchronous operations log at most one line and report nothing, while the
 * synchronous ones throw a NamedException. PlainWrapper::report() passes a callback through
 * notifyDelegate, which calls the delegate only if the wrapper is not cancelled, the delegate
 * still exists and it says it implements that callback. CountingDelegate records what gets
 * through. A new callback has to be added to the switch in report() and to kAllCallbacks to be
 * covered.
 */
#include "core/BaseWrapper.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ServerInfo.hpp"
#include "platform/log/Log.hpp"

using bh::BaseWrapper;
using bh::BHMetadataPtr;
using bh::WrapperCallback;

namespace {

// Counts every callback; implements the ones it is told to.
class CountingDelegate : public bh::WrapperPorxyDelegate {
public:
    explicit CountingDelegate(std::vector<WrapperCallback> implemented) : implemented_(std::move(implemented)) {}
    // Answers only from the list given at construction. Every callback is overridden below
    // regardless, so one delivered against this answer would still be recorded and fail the test.
    bool respondsToCallback(WrapperCallback c) const override {
        for (auto i : implemented_)
            if (i == c) return true;
        return false;
    }
    void didListDirectory(const std::optional<bh::MetadataList>&, const bh::OptionalError&) override { hit("list"); }
    void didDownloadFileAtPath(const std::optional<std::string>&, const bh::OptionalError&) override { hit("download"); }
    void didUploadFileAtPath(const std::optional<std::string>&, const bh::OptionalError&) override { hit("upload"); }
    // The byte counts are ignored here and in the other progress callbacks; only the fact of the
    // call is recorded.
    void uploadProgress(std::int64_t, std::int64_t) override { hit("uploadProgress"); }
    void downloadProgress(std::int64_t, std::int64_t) override { hit("downloadProgress"); }
    void didSignedInWithServerInfo(const std::shared_ptr<bh::ServerInfo>&, const bh::OptionalError&) override {
        hit("signedIn");
    }
    void didLoadStreamableURL(const std::optional<std::string>&, const std::optional<std::string>&,
                              const bh::OptionalError&) override {
        hit("streamable");
    }
    void didLoadSearchWithContents(const bh::MetadataList&, std::int32_t, const bh::OptionalError&) override {
        hit("search");
    }
    void didCreateFolder(const std::optional<std::string>&, const bh::OptionalError&) override { hit("createFolder"); }
    void didDeletePath(const std::optional<bh::MetadataList>&, const bh::OptionalError&) override { hit("delete"); }
    void didCopyFrom(const BHMetadataPtr&, const BHMetadataPtr&, const bh::OptionalError&) override { hit("copy"); }
    void didMoveFrom(const BHMetadataPtr&, const BHMetadataPtr&, const bh::OptionalError&) override { hit("move"); }
    void didRenameFrom(const BHMetadataPtr&, const BHMetadataPtr&, const bh::OptionalError&) override { hit("rename"); }
    void copyProgress(std::int64_t, std::int64_t) override { hit("copyProgress"); }
    void moveProgress(std::int64_t, std::int64_t) override { hit("moveProgress"); }

    // Names in order of arrival, so a test can check the order as well as the number of calls.
    std::vector<std::string> calls;

private:
    void hit(const char* what) { calls.emplace_back(what); }
    std::vector<WrapperCallback> implemented_;
};

// A wrapper that overrides nothing but lets the test report through the base's helper.
class PlainWrapper : public BaseWrapper {
public:
    using BaseWrapper::BaseWrapper;
    // Returns the answer of notifyDelegate: true if the delegate was called, false if the report
    // was held back. The lambda captures by reference, so it relies on being run before
    // notifyDelegate returns.
    bool report(WrapperCallback c) {
        return notifyDelegate(c, [&](bh::WrapperPorxyDelegate& d) {
            // A blank metadata object that serves as both source and target for copy, move and
            // rename; the delegate never looks at it.
            auto m = std::make_shared<bh::BHMetadata>();
            switch (c) {
                case WrapperCallback::DidListDirectory: d.didListDirectory(bh::MetadataList{}, std::nullopt); break;
                case WrapperCallback::DidDownloadFileAtPath: d.didDownloadFileAtPath("p", std::nullopt); break;
                case WrapperCallback::DidUploadFileAtPath: d.didUploadFileAtPath("p", std::nullopt); break;
                case WrapperCallback::UploadProgress: d.uploadProgress(1, 2); break;
                case WrapperCallback::DownloadProgress: d.downloadProgress(1, 2); break;
                case WrapperCallback::DidSignedInWithServerInfo: d.didSignedInWithServerInfo(serverInfo(), std::nullopt); break;
                case WrapperCallback::DidLoadStreamableURL: d.didLoadStreamableURL("u", "p", std::nullopt); break;
                case WrapperCallback::DidLoadSearchWithContents: d.didLoadSearchWithContents({}, 1, std::nullopt); break;
                case WrapperCallback::DidCreateFolder: d.didCreateFolder("p", std::nullopt); break;
                case WrapperCallback::DidDeletePath: d.didDeletePath(bh::MetadataList{}, std::nullopt); break;
                case WrapperCallback::DidCopyFrom: d.didCopyFrom(m, m, std::nullopt); break;
                case WrapperCallback::DidMoveFrom: d.didMoveFrom(m, m, std::nullopt); break;
                case WrapperCallback::DidRenameFrom: d.didRenameFrom(m, m, std::nullopt); break;
                case WrapperCallback::CopyProgress: d.copyProgress(1, 2); break;
                case WrapperCallback::MoveProgress: d.moveProgress(1, 2); break;
            }
        });
    }
};

// Must be kept in step with the switch in report() by hand. The compiler does not notice a
// callback missing from this array; it would simply go untested.
const WrapperCallback kAllCallbacks[] = {
    WrapperCallback::DidListDirectory,      WrapperCallback::DidDownloadFileAtPath,
    WrapperCallback::DidUploadFileAtPath,   WrapperCallback::UploadProgress,
    WrapperCallback::DownloadProgress,      WrapperCallback::DidSignedInWithServerInfo,
    WrapperCallback::DidLoadStreamableURL,  WrapperCallback::DidLoadSearchWithContents,
    WrapperCallback::DidCreateFolder,       WrapperCallback::DidDeletePath,
    WrapperCallback::DidCopyFrom,           WrapperCallback::DidMoveFrom,
    WrapperCallback::DidRenameFrom,         WrapperCallback::CopyProgress,
    WrapperCallback::MoveProgress,
};

// Makes a new object on each call, so a test that compares pointers must keep the one it passed
// in.
std::shared_ptr<bh::ServerInfo> connection() {
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID("id-1");
    info->setProtocolType(3);
    return info;
}

TEST(BaseWrapperTest, AsynchronousDefaultsOnlyLogTheirLine) {
    auto w = std::make_shared<PlainWrapper>(connection());
    // This delegate implements everything, so its silence at the end can only mean that the
    // defaults made no report, not that one was filtered out.
    auto d = std::make_shared<CountingDelegate>(std::vector<WrapperCallback>(std::begin(kAllCallbacks), std::end(kAllCallbacks)));
    w->setDelegate(d);
    auto m = std::make_shared<bh::BHMetadata>();
    // One operation with the exact text it logs. Lines are compared in full, including the search
    // row, whose text ends in a different name from the method called, so rewording a log line
    // breaks its row.
    struct Row {
        const char* op;
        std::function<void()> call;
        const char* line;  // nullptr: silent
    };
    // Arguments hardly matter here, since the base does no work: sign-in even takes a null
    // pointer, and the local paths need not exist.
    const Row rows[] = {
        {"list", [&] { w->contentsOfDirectoryAtPath(m); }, "===== BW:Empty contentsOfDirectoryAtPath"},
        {"download", [&] { w->startDownload(m, "/tmp/x"); }, "===== BW:Empty startDownload"},
        {"upload", [&] { w->startUploadLocalFile("/tmp/x", m); }, "===== BW:Empty startUploadLocalFile"},
        {"signIn", [&] { w->signIn(nullptr); }, "===== BW:Empty signIn"},
        {"signOut", [&] { w->signOut(); }, nullptr},
        {"cancelDownload", [&] { w->cancelDownload(); }, "===== BW:Empty cancelDownload"},
        {"cancelUpload", [&] { w->cancelUpload(); }, "===== BW:Empty cancelUpload"},
        {"cancelListContents", [&] { w->cancelListContents(); }, "===== BW:Empty cancelListContents"},
        {"cancelSearch", [&] { w->cancelSearch(); }, nullptr},
        {"streamable", [&] { w->loadStreamableURLForFile(m); }, "===== BW:Empty loadStreamableURLForFile"},
        {"search", [&] { w->searchContentsWithPath(m, "k"); }, "===== BW:Empty searchContentsWithKeyword"},
        {"createFolder", [&] { w->createFolder(m); }, "===== BW:createFolder"},
        {"delete", [&] { w->deleteWithMetadata({m}); }, "===== BW:deleteWithMetadata"},
        {"copy", [&] { w->copyFrom(m, m); }, "===== BW:copyFrom"},
        {"move", [&] { w->moveFrom(m, m); }, "===== BW:moveFrom"},
        {"rename", [&] { w->renameFrom(m, m); }, "======== BW:rename"},
    };
    for (const Row& row : rows) {
        // A new capture for each row keeps lines from running into the next one. The whole list is
        // compared, so an extra line fails as well as a missing one.
        platform::log::Capture capture;
        row.call();
        if (row.line)
            EXPECT_EQ(capture.lines(), std::vector<std::string>{row.line}) << row.op;
        else
            EXPECT_TRUE(capture.lines().empty()) << row.op;
    }
    // None of them reports: a caller waiting for a result gets nothing.
    EXPECT_TRUE(d->calls.empty());
    EXPECT_FALSE(w->cancelled());  // the base's cancels leave the flag alone
}

TEST(BaseWrapperTest, SynchronousDefaultsRaiseNotImplementedNamedAfterTheBase) {
    auto w = std::make_shared<PlainWrapper>(connection());  // a subclass object
    auto m = std::make_shared<bh::BHMetadata>();
    // Shared by the rows that take an error argument and checked once after the loop.
    bh::OptionalError error;
    struct Row {
        std::function<void()> call;
        // The reason spells out the class as BaseWrapper although the object is a PlainWrapper, so
        // the text must not be built from the object's actual type. The argument labels after the
        // method name belong to the text as well.
        const char* reason;
    };
    const Row rows[] = {
        {[&] { w->contentsOfDirectoryAtPathSync(m, error); },
         "Method -[BaseWrapper contentsOfDirectoryAtPathSync:error:] is not implemented!"},
        {[&] { w->createFolderSync(m, error); }, "Method -[BaseWrapper createFolderSync:error:] is not implemented!"},
        {[&] { w->startDownloadSync(m, "/tmp/x", error); },
         "Method -[BaseWrapper startDownloadSync:saveTo:error:] is not implemented!"},
        {[&] { w->startDownloadThumbnailSync(m); }, "Method -[BaseWrapper startDownloadThumbnailSync:] is not implemented!"},
    };
    for (const Row& row : rows) {
        try {
            row.call();
            // Reached only when the call returned normally. It records the failure without leaving
            // the test, so the remaining rows still run.
            ADD_FAILURE() << "no failure for " << row.reason;
        } catch (const bh::NamedException& e) {
            // Callers can recognise this failure by its name, which is the same for every row;
            // only the reason tells the methods apart.
            EXPECT_EQ(e.name(), "NOT IMPL");
            EXPECT_EQ(e.reason(), row.reason);
        }
    }
    // The failure travels only as an exception: the error argument is left empty, so a caller that
    // checks nothing else would miss it.
    EXPECT_FALSE(error.has_value());
}

TEST(BaseWrapperTest, AReportReachesOnlyACallbackTheDelegateImplements) {
    auto w = std::make_shared<PlainWrapper>(connection());
    auto d = std::make_shared<CountingDelegate>(std::vector<WrapperCallback>{WrapperCallback::DidDownloadFileAtPath});
    w->setDelegate(d);
    int reported = 0;
    // Tries all fifteen callbacks against a delegate that implements one, so exactly one report
    // may return true.
    for (WrapperCallback c : kAllCallbacks) reported += w->report(c) ? 1 : 0;
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(d->calls, std::vector<std::string>{"download"});
}

TEST(BaseWrapperTest, NoReportAfterCancelOrToADelegateThatIsGone) {
    auto w = std::make_shared<PlainWrapper>(connection());
    auto d = std::make_shared<CountingDelegate>(std::vector<WrapperCallback>{WrapperCallback::DidListDirectory});
    w->setDelegate(d);
    // The delegate is present and implements the callback, so only the cancelled flag can hold
    // this report back.
    w->setCancelled(true);
    EXPECT_FALSE(w->report(WrapperCallback::DidListDirectory));
    // Cancelling is reversible: clearing the flag is enough, and the delegate does not have to be
    // set again.
    w->setCancelled(false);
    EXPECT_TRUE(w->report(WrapperCallback::DidListDirectory));

    // The delegate is held weakly: once its owner lets go, the wrapper has none.
    std::weak_ptr<CountingDelegate> weak = d;
    d.reset();
    // d was the only owner in the test, so an expired pointer proves that the wrapper holds no
    // strong reference. With one, a delegate that owns its wrapper would form a cycle and neither
    // would be freed.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(w->delegate(), nullptr);
    EXPECT_FALSE(w->report(WrapperCallback::DidListDirectory));
}

TEST(BaseWrapperTest, CreationKeepsTheConnectionAndStartsClear) {
    auto info = connection();
    auto w = std::make_shared<PlainWrapper>(info);
    // Compares pointers, so the wrapper must keep the very object it was given, not a copy with
    // equal fields.
    EXPECT_EQ(w->serverInfo(), info);
    EXPECT_FALSE(w->cancelled());
    EXPECT_FALSE(w->quickDownload());
    // An unset folder is nullopt, which keeps it distinct from an empty path.
    EXPECT_EQ(w->saveToFolder(), std::nullopt);
    EXPECT_EQ(w->delegate(), nullptr);

    std::string folder = "/tmp/a";
    w->setSaveToFolder(folder);
    folder += "b";  // the wrapper keeps its own copy
    EXPECT_EQ(w->saveToFolder(), std::optional<std::string>("/tmp/a"));
}

}  // namespace
