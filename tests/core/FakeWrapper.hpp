/*
 * Lets a test stand in for the wrappers that the factory hands out. While a FakeRegistry lives,
 * the factory's creators for its types build FakeWrapper objects, which write each request into
 * the registry's one Journal and transfer nothing. No callback follows by itself: the test fetches
 * the fake with last() and calls a report method, which passes the result to the delegate on the
 * chosen thread. FolderLayout and the two make functions supply the folders and the input objects.
 */
#pragma once
// Fakes for the wrapper facade and the file service tests: a wrapper that records what it is
// asked and reports when the test says so, a registry guard, and a private folder layout.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/BaseWrapper.hpp"
#include "core/ServerInfo.hpp"
#include "core/WrapperFactory.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "tests/support/TempDir.hpp"

namespace bhtest {

// What the fakes saw, in order. Shared with the test, so it outlives the fakes.
class Journal {
public:
    // Entries may come from several threads; the lock puts them in one order.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy, so a test can compare it while other threads go on adding.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Must be owned by a shared_ptr, since queued reports call shared_from_this. The requests read
// paths straight from the records they are given, so those must not be null.
class FakeWrapper : public bh::BaseWrapper, public bh::WrapperUploadOption, public bh::WrapperSmbContext {
public:
    // How a report reaches the delegate. The delegate is always read when the report is made,
    // as a wrapper does before it posts the callback.
    enum class Via { Now, MainQueue, OtherThread };

    FakeWrapper(std::shared_ptr<bh::ServerInfo> info, std::int32_t kind, std::shared_ptr<Journal> journal)
        : BaseWrapper(std::move(info)), kind_(kind), journal_(std::move(journal)) {}

    std::int32_t kind() const { return kind_; }

    void setDelegate(std::weak_ptr<bh::WrapperPorxyDelegate> delegate) override {
        // Journalled before the move below, which would leave the pointer empty and make every
        // call read as "none". A delegate that has already been destroyed also counts as none.
        journal_->add(delegate.expired() ? "setDelegate(none)" : "setDelegate(set)");
        BaseWrapper::setDelegate(std::move(delegate));
    }
    void contentsOfDirectoryAtPath(const bh::BHMetadataPtr& folder) override {
        journal_->add("list " + folder->path);
    }
    void startDownload(const bh::BHMetadataPtr& m, const std::string& saveTo) override {
        journal_->add("download " + m->path + " -> " + saveTo);
    }
    void startUploadLocalFile(const std::string& localPath, const bh::BHMetadataPtr& folder) override {
        journal_->add("upload " + localPath + " -> " + folder->path);
    }
    // The cancel methods only journal and set the cancelled state; a test that expects a final
    // callback has to report it itself.
    void cancelDownload() override { cancelled("cancelDownload"); }
    void cancelUpload() override { cancelled("cancelUpload"); }
    void cancelListContents() override { cancelled("cancelListContents"); }
    void cancelSearch() override { cancelled("cancelSearch"); }
    void copyFrom(const bh::BHMetadataPtr& s, const bh::BHMetadataPtr& d) override {
        journal_->add("copy " + s->path + " -> " + d->path);
    }
    void moveFrom(const bh::BHMetadataPtr& s, const bh::BHMetadataPtr& d) override {
        journal_->add("move " + s->path + " -> " + d->path);
    }
    void renameFrom(const bh::BHMetadataPtr& s, const bh::BHMetadataPtr& d) override {
        journal_->add("rename " + s->path + " -> " + d->path);
    }
    // Returns at once with the preset result. The error argument is left untouched, even when that
    // result is false.
    bool startDownloadSync(const bh::BHMetadataPtr& m, const std::string& saveTo, bh::OptionalError&) override {
        journal_->add("downloadSync " + m->path + " -> " + saveTo);
        return syncResult;
    }
    void setUploadOption(std::int32_t option) override { journal_->add("setUploadOption(" + std::to_string(option) + ")"); }
    void setReuseSmbContext(bool reuse) override { journal_->add(reuse ? "reuseSmbContext(1)" : "reuseSmbContext(0)"); }

    // Contents and error are passed on as given, without a check that they fit together, so a test
    // can also report both or neither. The lambda owns them, because a queued report runs after
    // this call has returned.
    void reportList(Via via, std::optional<bh::MetadataList> contents, bh::OptionalError error) {
        deliver(via, bh::WrapperCallback::DidListDirectory,
                [c = std::move(contents), e = std::move(error)](bh::WrapperPorxyDelegate& d) { d.didListDirectory(c, e); });
    }
    void reportDownload(Via via, std::optional<std::string> path, bh::OptionalError error) {
        deliver(via, bh::WrapperCallback::DidDownloadFileAtPath,
                [p = std::move(path), e = std::move(error)](bh::WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(p, e); });
    }
    void reportUpload(Via via, std::optional<std::string> path, bh::OptionalError error) {
        deliver(via, bh::WrapperCallback::DidUploadFileAtPath,
                [p = std::move(path), e = std::move(error)](bh::WrapperPorxyDelegate& d) { d.didUploadFileAtPath(p, e); });
    }
    void reportDownloadProgress(Via via, std::int64_t done, std::int64_t total) {
        deliver(via, bh::WrapperCallback::DownloadProgress,
                [=](bh::WrapperPorxyDelegate& d) { d.downloadProgress(done, total); });
    }
    void reportUploadProgress(Via via, std::int64_t done, std::int64_t total) {
        deliver(via, bh::WrapperCallback::UploadProgress, [=](bh::WrapperPorxyDelegate& d) { d.uploadProgress(done, total); });
    }
    void reportRename(Via via, bh::BHMetadataPtr from, bh::BHMetadataPtr to, bh::OptionalError error) {
        deliver(via, bh::WrapperCallback::DidRenameFrom,
                [=](bh::WrapperPorxyDelegate& d) { d.didRenameFrom(from, to, error); });
    }

    // The answer of startDownloadSync. It has no lock, so set it before another thread can make
    // that call.
    bool syncResult = true;

private:
    // Shared by the four cancel methods. The entry is written before the state changes, so whoever
    // sees the wrapper cancelled can already find it in the journal.
    void cancelled(const char* what) {
        journal_->add(what);
        setCancelled(true);
    }

    // Common path of all reports: takes a strong reference to the delegate, checks that it wants
    // this callback, then calls it here or on a queue.
    template <class F>
    void deliver(Via via, bh::WrapperCallback callback, F call) {
        std::shared_ptr<bh::WrapperPorxyDelegate> d = delegate();
        if (!d || !d->respondsToCallback(callback)) {
            // A dropped report leaves an entry, so a test can tell "nobody was listening" from
            // "not yet delivered".
            journal_->add("not reported");
            return;
        }
        if (via == Via::Now) {
            // Runs inside the report call itself; the local reference keeps the delegate alive
            // even if the callback drops its last other owner.
            call(*d);
            return;
        }
        // Keeps the fake alive until the task is destroyed, thus also beyond the reset of the
        // delegate below.
        auto self = shared_from_this();
        // Must be mutable: the captures of a plain lambda are const, and d could not be reset.
        auto task = [self, d = std::move(d), call = std::move(call)]() mutable {
            call(*d);
            d.reset();  // may end the facade here, on this thread
        };
        if (via == Via::MainQueue)
            platform::dispatch::Queue::main().async(std::move(task));
        else
            platform::dispatch::Queue::global().async(std::move(task));
    }

    // The protocol type whose creator made this fake.
    std::int32_t kind_;
    std::shared_ptr<Journal> journal_;
};

// Registers fakes for the given protocol types for the life of the guard; the creators refused
// by the registry are simply not registered. Remembers every fake it made.
class FakeRegistry {
public:
    // previous_[i] holds what was registered for types_[i] before, and the destructor relies on
    // the two lists matching. The creators capture this, so the guard must not go away while one
    // of them is running.
    explicit FakeRegistry(std::vector<std::int32_t> types = {1, 2, 3, 4, 5, 6, 7}) : types_(std::move(types)) {
        for (std::int32_t t : types_) {
            previous_.push_back(bh::WrapperFactory::registerWrapper(t, [this, t](const std::shared_ptr<bh::ServerInfo>& info) {
                auto fake = std::make_shared<FakeWrapper>(info, t, journal);
                // The lock covers only the list, as creators may run on several threads; the fake
                // is built before it is taken.
                std::lock_guard lock(mutex_);
                made_.push_back(fake);
                return fake;
            }));
        }
    }
    // Puts the earlier creators back, since the fakes' creators point into this object.
    ~FakeRegistry() {
        for (std::size_t i = 0; i < types_.size(); ++i) bh::WrapperFactory::registerWrapper(types_[i], previous_[i]);
    }
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;

    // The most recently made fake of any type, or null when none has been made yet.
    std::shared_ptr<FakeWrapper> last() const {
        std::lock_guard lock(mutex_);
        return made_.empty() ? nullptr : made_.back();
    }

    // One journal for all fakes of this guard, so the order of calls across several wrappers
    // shows. A test that copies the pointer can read it after the guard is gone.
    const std::shared_ptr<Journal> journal = std::make_shared<Journal>();

private:
    std::vector<std::int32_t> types_;
    std::vector<bh::WrapperFactory::Creator> previous_;
    mutable std::mutex mutex_;
    // Strong references: a fake stays usable for late reports even after the code under test has
    // let go of it.
    std::vector<std::shared_ptr<FakeWrapper>> made_;
};

// A container and a sandbox of our own; the caches ("myCache") live in the sandbox.
class FolderLayout {
public:
    FolderLayout() = default;
    // Only builds the path; it does not create the folder.
    std::string cacheFolder() const { return sandbox + "/Library/Caches/myCache"; }

    // The order of the members matters: dir has to exist before the two sub calls, and the guards
    // below need the finished strings. Destruction runs the other way, so the guards go before dir
    // does.
    TempDir dir;
    const std::string container = dir.sub("group");
    const std::string sandbox = dir.sub("sandbox");

private:
    // The pointers passed here stay valid for the guards' whole life, because the strings are
    // const members declared earlier.
    EnvGuard c_{"BRAMBLEHOUSE_CONTAINER", container.c_str()};
    EnvGuard s_{"BRAMBLEHOUSE_SANDBOX", sandbox.c_str()};
    EnvGuard u_{"BRAMBLEHOUSE_UBIQUITY", nullptr};
};

// Calls without an id all yield "srv1"; pass different ones when a test needs to tell servers
// apart.
inline std::shared_ptr<bh::ServerInfo> makeServerInfo(std::int32_t type, const std::string& id = "srv1") {
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID(id);
    info->setProtocolType(type);
    return info;
}

// Sets just these three fields and leaves the rest at their defaults. Path and name are not
// checked against each other.
inline bh::BHMetadataPtr makeRecord(const std::string& path, const std::string& name, bool isDir = false) {
    auto m = std::make_shared<bh::BHMetadata>();
    m->path = path;
    m->name = name;
    m->isDir = isDir;
    return m;
}

}  // namespace bhtest
