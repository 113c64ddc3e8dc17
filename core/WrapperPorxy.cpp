/*
 * Puts one facade in front of the protocol wrapper that WrapperFactory makes for a connection.
 * Plain operations go to the wrapper, which is given the caller's delegate. The forms that take
 * handlers make the facade its own delegate, store the handler, keep the facade alive through
 * `selfHold_` and then run the plain form; the result comes back through `complete`. `mutex_`
 * guards settings and handlers, while `deliveryMutex_` keeps handler runs and `cancel` apart.
 * Downloads pick a target in the save-to folder or in the connection's cache, whose paths the
 * static functions work out.
 */
#include "core/WrapperPorxy.hpp"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <utility>

#include "core/CommonUtils.hpp"
#include "core/PathSafety.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "core/UnsentJournal.hpp"
#include "core/WrapperFactory.hpp"
#include "core/WrapperRules.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/log/Log.hpp"

namespace bh {
namespace {

constexpr std::int32_t kGoogleDrive = 2;
constexpr std::int32_t kSmb = 3;
// Cached copies within this many milliseconds of the server's time count as current.
constexpr std::int64_t kCacheWindowMs = 10000;

// These types get flat cache names built from the identifier, and their downloaded folders take
// `name` instead of the last part of `path`.
bool isIdentifierCloud(std::int32_t type) { return type == 2 || type == 4 || type == 5; }

struct FileFacts {
    bool exists = false;
    std::int64_t size = 0;
    std::int64_t mtimeMs = 0;
};

// `exists` stays false for an empty path or a failed `stat`, and size and time are then 0, so
// callers must test `exists` before they use the others.
FileFacts factsAt(const std::string& path) {
    FileFacts f;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    f.size = static_cast<std::int64_t>(st.st_size);
    // Milliseconds, truncated, so a time stamped from a listed time compares equal to it.
    f.mtimeMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return f;
}

void makeFoldersAt(const std::string& path) {
    if (path.empty()) return;
    struct stat st {};
    // Anything already at the path, a file included, ends the work here, so the permissions of
    // existing folders stay as they are.
    if (::stat(path.c_str(), &st) == 0) return;
    platform::foundation::makePrivateFolders(path);
}

// Trailing slashes go first: "/a/b/" gives "/a", "/a" gives "/", and a name without a slash gives
// an empty string.
std::string parentFolder(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

void logHandlerFailure(const char* what) {
    platform::log::system(std::string("WrapperPorxy: a completion handler failed: ") + what);
}

platform::dispatch::OnceFlag g_ruleOnce;

}  // namespace

// ---- Creation and settings

std::shared_ptr<WrapperPorxy> WrapperPorxy::initWithServerInfo(std::shared_ptr<ServerInfo> serverInfo,
                                                               std::weak_ptr<WrapperPorxyDelegate> delegate) {
    return std::make_shared<WrapperPorxy>(Token{}, std::move(serverInfo), std::move(delegate));
}

WrapperPorxy::WrapperPorxy(Token, std::shared_ptr<ServerInfo> serverInfo, std::weak_ptr<WrapperPorxyDelegate> delegate)
    : serverInfo_(std::move(serverInfo)), delegate_(delegate) {
    // Registered before the wrapper is made, so the rule is in place for a creator that asks for a
    // cache path.
    registerCachePathRule();
    if (serverInfo_) wrapper_ = WrapperFactory::createWrapper(serverInfo_->protocolType(), serverInfo_);
    if (wrapper_) wrapper_->setDelegate(std::move(delegate));
}

WrapperPorxy::~WrapperPorxy() {
    if (!wrapper_) return;
    // Detaching comes first, so the cancellations below find no delegate to report to.
    wrapper_->setDelegate({});
    wrapper_->cancelDownload();
    wrapper_->cancelListContents();
    wrapper_->cancelUpload();
}

std::shared_ptr<WrapperPorxyDelegate> WrapperPorxy::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void WrapperPorxy::setDelegate(std::weak_ptr<WrapperPorxyDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        delegate_ = delegate;
    }
    // Called after `mutex_` is released, so a callback made from inside the wrapper can take it.
    if (wrapper_) wrapper_->setDelegate(std::move(delegate));
}

std::optional<std::string> WrapperPorxy::saveToFolder() const {
    std::lock_guard lock(mutex_);
    return saveToFolder_;
}

std::optional<std::string> WrapperPorxy::downloadTarget() const {
    std::lock_guard lock(mutex_);
    return downloadTarget_;
}

void WrapperPorxy::setSaveToFolder(std::optional<std::string> folder) {
    {
        std::lock_guard lock(mutex_);
        saveToFolder_ = folder;
    }
    if (wrapper_) wrapper_->setSaveToFolder(std::move(folder));
}

void WrapperPorxy::setReuseSmbContext(bool reuse) {
    if (!serverInfo_ || serverInfo_->protocolType() != kSmb) return;
    // The cast gives null when the registered wrapper lacks this interface, and the setting is
    // then dropped.
    if (auto* smb = dynamic_cast<WrapperSmbContext*>(wrapper_.get())) smb->setReuseSmbContext(reuse);
}

bool WrapperPorxy::enableQuickDownload() const { return wrapper_ && wrapper_->quickDownload(); }

void WrapperPorxy::setEnableQuickDownload(bool enable) {
    if (wrapper_) wrapper_->setQuickDownload(enable);
}

Error WrapperPorxy::serverMissingError() {
    return Error{kWrapperProxyErrorDomain, kWrapperProxyServerMissing, std::string("Server doesn't exist"), {}};
}

Error WrapperPorxy::unsafePathError() {
    return Error{kWrapperProxyErrorDomain, kWrapperProxyUnsafePath, std::string("Invalid file name"), {}};
}

// ---- Handler plumbing

template <class Store>
void WrapperPorxy::beginHandlerOperation(Store&& store) {
    // The facade must be owned by a shared_ptr, or `shared_from_this` throws; `initWithServerInfo`
    // sees to that.
    std::shared_ptr<WrapperPorxy> self = shared_from_this();
    // Receives the hold of an earlier operation, so that it is released after `mutex_` is
    // unlocked.
    std::shared_ptr<WrapperPorxy> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(selfHold_, self);
        std::forward<Store>(store)();
        // Clears an earlier `cancel`, so the facade can be used again with a new handler.
        cancelled_ = false;
        // With the facade as its own delegate, errors found before the wrapper is called also pass
        // through `tellDelegate` to the stored handler.
        delegate_ = weak_from_this();
    }
    if (wrapper_) wrapper_->setDelegate(weak_from_this());
}

// Delivers a final result to the handler in `slot`. The handler is copied under `mutex_` but runs
// without it, so it may call methods that take that lock. `deliveryMutex_` stays held during the
// run, so a `cancel` on another thread waits until the handler returns, and no result is delivered
// after it until a new handler operation begins. Exceptions are logged and do not reach the
// wrapper that called back.
template <class Handler, class... Args>
void WrapperPorxy::complete(Handler WrapperPorxy::*slot, const Args&... args) {
    // Declared first so it goes last: letting go of the hold may end this facade.
    std::shared_ptr<WrapperPorxy> hold;
    std::unique_lock delivery(deliveryMutex_);
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        handler = this->*slot;
        // Taken before the handler runs, so an operation that the handler starts keeps its own hold.
        hold = std::move(selfHold_);
    }
    if (handler) {
        try {
            handler(args...);
        } catch (const std::exception& e) {
            logHandlerFailure(e.what());
        } catch (...) {
            logHandlerFailure("unknown failure");
        }
    }
    // The mutex is a member, so it must be free before `hold` goes and perhaps destroys the
    // facade.
    delivery.unlock();
}

// Works like `complete` but leaves `selfHold_` alone, since the final result is still to come.
void WrapperPorxy::progress(std::int64_t done, std::int64_t total) {
    std::unique_lock delivery(deliveryMutex_);
    ProgressHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        handler = progressUpdateHandler_;
    }
    if (!handler) return;
    try {
        handler(done, total);
    } catch (const std::exception& e) {
        logHandlerFailure(e.what());
    } catch (...) {
        logHandlerFailure("unknown failure");
    }
}

// Callers may dereference `serverInfo_` after a non-null result, because the constructor makes a
// wrapper only when `serverInfo_` is set.
std::shared_ptr<BaseWrapper> WrapperPorxy::guardedWrapper() const {
    if (wrapper_ && wrapper_->serverInfo()) return wrapper_;
    return nullptr;
}

// `delegate()` returns a strong reference and releases `mutex_`, so the delegate stays alive
// during the call and may call back into the facade.
template <class F>
void WrapperPorxy::tellDelegate(WrapperCallback callback, F&& call) const {
    std::shared_ptr<WrapperPorxyDelegate> d = delegate();
    if (d && d->respondsToCallback(callback)) std::forward<F>(call)(*d);
}

void WrapperPorxy::reportDownload(const std::optional<std::string>& path, const OptionalError& error) const {
    tellDelegate(WrapperCallback::DidDownloadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(path, error); });
}

// ---- Operations with handlers

void WrapperPorxy::contentsOfDirectoryAtPath(const BHMetadataPtr& folder, ListDirHandler completeHandler) {
    // The hold and the handler are stored before the operation starts, because a result may arrive
    // before the plain form returns.
    beginHandlerOperation([&] { listDirHandler_ = std::move(completeHandler); });
    contentsOfDirectoryAtPath(folder);
}

void WrapperPorxy::downloadWithMetadata(const BHMetadataPtr& metadata, PathHandler completeHandler,
                                        ProgressHandler progressHandler) {
    beginHandlerOperation([&] {
        downloadCompleteHandler_ = std::move(completeHandler);
        progressUpdateHandler_ = std::move(progressHandler);
    });
    startDownloadWithMetadata(metadata);
}

void WrapperPorxy::startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder,
                                        std::int32_t option, PathHandler completeHanderl,
                                        ProgressHandler progressHandler) {
    beginHandlerOperation([&] {
        uploadCompleteHandler_ = std::move(completeHanderl);
        progressUpdateHandler_ = std::move(progressHandler);
    });
    startUploadLocalFile(localPath, serverFolder, option);
}

void WrapperPorxy::copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest, PairHandler completeHandler,
                            ProgressHandler progressHandler) {
    beginHandlerOperation([&] {
        copyCompleteHandler_ = std::move(completeHandler);
        progressUpdateHandler_ = std::move(progressHandler);
    });
    copyFrom(src, dest);
}

void WrapperPorxy::moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest, PairHandler completeHandler,
                            ProgressHandler progressHandler) {
    beginHandlerOperation([&] {
        moveCompleteHandler_ = std::move(completeHandler);
        progressUpdateHandler_ = std::move(progressHandler);
    });
    moveFrom(src, dest);
}

void WrapperPorxy::renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to, PairHandler completeHandler) {
    beginHandlerOperation([&] { renameCompleteHandler_ = std::move(completeHandler); });
    renameFrom(from, to);
}

// ---- Plain operations

void WrapperPorxy::contentsOfDirectoryAtPath(const BHMetadataPtr& folder) {
    auto w = guardedWrapper();
    if (!w) {
        tellDelegate(WrapperCallback::DidListDirectory,
                     [](WrapperPorxyDelegate& d) { d.didListDirectory(std::nullopt, serverMissingError()); });
        return;
    }
    w->contentsOfDirectoryAtPath(folder);
}

std::optional<MetadataList> WrapperPorxy::contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder,
                                                                        OptionalError& error) {
    auto w = guardedWrapper();
    if (!w) {
        error = serverMissingError();
        return std::nullopt;
    }
    return w->contentsOfDirectoryAtPathSync(folder, error);
}

// Ends in one of three ways: an error report, a report of a file that is already current, or a
// transfer started in the wrapper. A folder record needs a save-to folder and is refused without
// one; a file record without one goes to the connection's cache.
void WrapperPorxy::startDownloadWithMetadata(const BHMetadataPtr& m) {
    auto w = guardedWrapper();
    if (!w) {
        reportDownload(std::nullopt, serverMissingError());
        return;
    }
    if (!m) {
        reportDownload(std::nullopt, unsafePathError());
        return;
    }
    const std::optional<std::string> folder = saveToFolder();

    if (m->isDir) {
        const std::string name =
            isIdentifierCloud(serverInfo_->protocolType()) ? m->name : StringUtils::lastPathComponent(m->path);
        // The name comes from the server: it must name one entry of the save-to folder.
        std::optional<std::string> target = folder ? PathSafety::appendFileName(*folder, name) : std::nullopt;
        // A sync download keeps the plain name and so can go into a folder that is already there;
        // otherwise `getUniqueFileName` picks the name.
        if (target && !m->isSyncDownload) target = CommonUtils::getUniqueFileName(*folder, name);
        if (!target) {
            reportDownload(std::nullopt, unsafePathError());
            return;
        }
        // Later operations of this facade download into this folder too; the extensions only
        // download files, so that never matters there.
        setSaveToFolder(*target);
        w->startDownload(m, *target);
        return;
    }

    if (folder) {
        // Never over a staging copy that still waits to be sent.
        const std::optional<std::string> target = UnsentJournal::downloadTarget(*folder, m->name);
        if (!target) {
            reportDownload(std::nullopt, unsafePathError());
            return;
        }
        const FileFacts there = factsAt(*target);
        // The times must match to the millisecond: a file time of 5000.123999 s becomes 5000123
        // and matches a listed 5000123, but not 5000124. Without a listed time the file is
        // fetched. The size is not compared.
        if (m->timestamp && there.exists && there.mtimeMs == *m->timestamp) {
            reportDownload(*target, std::nullopt);
            return;
        }
        {
            // The path is kept for `downloadTarget()`, as it can differ from folder/name when that
            // name is a copy still waiting to be sent.
            std::lock_guard lock(mutex_);
            downloadTarget_ = *target;
        }
        w->startDownload(m, *target);
        return;
    }

    const std::string target = localCachePathForMetadata(m);
    if (target.empty()) {
        reportDownload(std::nullopt, unsafePathError());
        return;
    }
    // For a current cached copy the delegate is told before this call returns, with no transfer.
    if (needDownloadFromServer(m))
        w->startDownload(m, target);
    else
        reportDownload(target, std::nullopt);
}

// Follows the file rules of `startDownloadWithMetadata`, but hands the outcome back through the
// return value and `error` and tells no delegate itself.
bool WrapperPorxy::startDownloadSync(const BHMetadataPtr& m, OptionalError& error) {
    auto w = guardedWrapper();
    if (!w) {
        error = serverMissingError();
        return false;
    }
    if (!m) {
        error = unsafePathError();
        return false;
    }
    bool result = false;
    std::string targetPath;
    if (const std::optional<std::string> folder = saveToFolder()) {
        const std::optional<std::string> target = UnsentJournal::downloadTarget(*folder, m->name);
        if (!target) {
            error = unsafePathError();
            return false;
        }
        targetPath = *target;
        const FileFacts there = factsAt(targetPath);
        if (there.exists && m->timestamp && there.mtimeMs == *m->timestamp)
            result = true;
        else
            result = w->startDownloadSync(m, targetPath, error);
    } else {
        targetPath = localCachePathForMetadata(m);
        if (targetPath.empty()) {
            error = unsafePathError();
            return false;
        }
        result = needDownloadFromServer(m) ? w->startDownloadSync(m, targetPath, error) : true;
    }
    // Set after a failed transfer as well, so callers must go by the return value; the early
    // returns above leave `localPath` as it was.
    m->localPath = targetPath;
    return result;
}

bool WrapperPorxy::startDownloadThumbnailSync(const BHMetadataPtr& metadata) {
    return wrapper_ ? wrapper_->startDownloadThumbnailSync(metadata) : false;
}

void WrapperPorxy::startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder,
                                        std::int32_t option) {
    auto w = guardedWrapper();
    if (!w) {
        tellDelegate(WrapperCallback::DidUploadFileAtPath,
                     [](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, serverMissingError()); });
        return;
    }
    // The option must reach the wrapper before the upload starts; for other protocol types it is
    // ignored.
    if (serverInfo_->protocolType() == kGoogleDrive) {
        if (auto* withOption = dynamic_cast<WrapperUploadOption*>(w.get())) withOption->setUploadOption(option);
    }
    w->startUploadLocalFile(localPath, serverFolder);
}

void WrapperPorxy::createFolder(const BHMetadataPtr& folder) {
    auto w = guardedWrapper();
    if (!w) {
        tellDelegate(WrapperCallback::DidCreateFolder,
                     [](WrapperPorxyDelegate& d) { d.didCreateFolder(std::nullopt, serverMissingError()); });
        return;
    }
    w->createFolder(folder);
}

bool WrapperPorxy::createFolderSync(const BHMetadataPtr& folder, OptionalError& error) {
    return wrapper_ ? wrapper_->createFolderSync(folder, error) : false;
}

void WrapperPorxy::deleteWithMetadata(const MetadataList& items) {
    auto w = guardedWrapper();
    if (!w) {
        tellDelegate(WrapperCallback::DidDeletePath,
                     [](WrapperPorxyDelegate& d) { d.didDeletePath(std::nullopt, serverMissingError()); });
        return;
    }
    w->deleteWithMetadata(items);
}

void WrapperPorxy::copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    auto w = guardedWrapper();
    if (!w) {
        tellDelegate(WrapperCallback::DidCopyFrom, [](WrapperPorxyDelegate& d) {
            // Passes empty records instead of null, so a delegate that reads them before the error
            // meets no null pointer.
            d.didCopyFrom(std::make_shared<BHMetadata>(), std::make_shared<BHMetadata>(), serverMissingError());
        });
        return;
    }
    w->copyFrom(src, dest);
}

void WrapperPorxy::moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    auto w = guardedWrapper();
    if (!w) {
        tellDelegate(WrapperCallback::DidMoveFrom, [](WrapperPorxyDelegate& d) {
            d.didMoveFrom(std::make_shared<BHMetadata>(), std::make_shared<BHMetadata>(), serverMissingError());
        });
        return;
    }
    w->moveFrom(src, dest);
}

void WrapperPorxy::renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) {
    auto w = guardedWrapper();
    if (!w) {
        tellDelegate(WrapperCallback::DidRenameFrom, [](WrapperPorxyDelegate& d) {
            d.didRenameFrom(std::make_shared<BHMetadata>(), std::make_shared<BHMetadata>(), serverMissingError());
        });
        return;
    }
    w->renameFrom(from, to);
}

void WrapperPorxy::searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword) {
    if (wrapper_) wrapper_->searchContentsWithPath(folder, keyword);
}

void WrapperPorxy::signIn(const std::shared_ptr<void>& presenter) {
    if (wrapper_) wrapper_->signIn(presenter);
}

void WrapperPorxy::signOut() {
    if (wrapper_) wrapper_->signOut();
}

void WrapperPorxy::loadStreamableURLForFile(const BHMetadataPtr&) {}

// Stops deliveries first, then the work. Taking `deliveryMutex_` waits for a handler that runs on
// another thread, and both mutexes are taken in the same order as in `complete`, which avoids a
// deadlock. The caller's delegate is dropped too, so it has to be set again before later plain
// operations can report to it.
void WrapperPorxy::cancel() {
    // Declared first so it goes last.
    std::shared_ptr<WrapperPorxy> hold;
    {
        std::lock_guard delivery(deliveryMutex_);
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        delegate_.reset();
        hold = std::move(selfHold_);
    }
    if (wrapper_) {
        // Runs without the locks, so a callback the wrapper makes meanwhile can take them and
        // return on `cancelled_`; `hold` keeps the facade alive to the end.
        wrapper_->setDelegate({});
        wrapper_->cancelDownload();
        wrapper_->cancelUpload();
        wrapper_->cancelListContents();
        wrapper_->cancelSearch();
    }
}

void WrapperPorxy::purgeCache() {
    // `cacheRootFolder` gives an empty result for an unusable identifier, and that must stop here,
    // before `remove_all`.
    const std::string root = cacheRootFolder();
    if (root.empty()) return;
    std::error_code ec;
    // With `ec` passed, filesystem errors do not throw; a failed removal is ignored.
    std::filesystem::remove_all(root, ec);
}

// ---- Callbacks from the wrapper

bool WrapperPorxy::respondsToCallback(WrapperCallback callback) const {
    // True for the callbacks that lead to a handler slot. The others, such as DidCreateFolder and
    // DidDeletePath, have no handler form, so `tellDelegate` skips them while the facade is its
    // own delegate. A new handler form needs its callback added here, or errors raised before the
    // wrapper is called would not reach its handler.
    switch (callback) {
        case WrapperCallback::DidListDirectory:
        case WrapperCallback::DidDownloadFileAtPath:
        case WrapperCallback::DidUploadFileAtPath:
        case WrapperCallback::UploadProgress:
        case WrapperCallback::DownloadProgress:
        case WrapperCallback::DidCopyFrom:
        case WrapperCallback::DidMoveFrom:
        case WrapperCallback::DidRenameFrom:
        case WrapperCallback::CopyProgress:
        case WrapperCallback::MoveProgress:
            return true;
        default:
            return false;
    }
}

void WrapperPorxy::didListDirectory(const std::optional<MetadataList>& contents, const OptionalError& error) {
    complete(&WrapperPorxy::listDirHandler_, contents, error);
}

void WrapperPorxy::didDownloadFileAtPath(const std::optional<std::string>& path, const OptionalError& error) {
    complete(&WrapperPorxy::downloadCompleteHandler_, path, error);
}

void WrapperPorxy::didUploadFileAtPath(const std::optional<std::string>& path, const OptionalError& error) {
    complete(&WrapperPorxy::uploadCompleteHandler_, path, error);
}

void WrapperPorxy::didCopyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest, const OptionalError& error) {
    complete(&WrapperPorxy::copyCompleteHandler_, src, dest, error);
}

void WrapperPorxy::didMoveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest, const OptionalError& error) {
    complete(&WrapperPorxy::moveCompleteHandler_, src, dest, error);
}

void WrapperPorxy::didRenameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to, const OptionalError& error) {
    complete(&WrapperPorxy::renameCompleteHandler_, from, to, error);
}

// All progress goes to one slot, so a later operation that sets a progress handler also takes over
// the reports of one still running.
void WrapperPorxy::uploadProgress(std::int64_t done, std::int64_t total) { progress(done, total); }
void WrapperPorxy::downloadProgress(std::int64_t done, std::int64_t total) { progress(done, total); }
void WrapperPorxy::copyProgress(std::int64_t done, std::int64_t total) { progress(done, total); }
void WrapperPorxy::moveProgress(std::int64_t done, std::int64_t total) { progress(done, total); }

// ---- Download rules

bool WrapperPorxy::existsInCacheForMetadata(const BHMetadataPtr& m) {
    if (!m || m->isDir) return false;
    const FileFacts cached = factsAt(localCachePathForMetadata(m));
    if (!cached.exists) return false;
    // Without a positive listed size, existence is enough. With one, the sizes must match: 1500
    // cached bytes for a listed 2048 count as absent, so a partial copy is not reused.
    if (!m->fileSizeInBytes || *m->fileSizeInBytes <= 0) return true;
    return cached.size == *m->fileSizeInBytes;
}

bool WrapperPorxy::needDownloadFromServer(const BHMetadataPtr& m) {
    if (!m || !m->timestamp || m->isDir) return true;
    if (!existsInCacheForMetadata(m)) return true;
    const FileFacts cached = factsAt(localCachePathForMetadata(m));
    // Looks again, because the file may have gone since `existsInCacheForMetadata` looked.
    if (!cached.exists) return true;
    const std::int64_t delta = cached.mtimeMs - *m->timestamp;
    // Both ends are excluded: a difference of 9999 ms in either direction keeps the copy, 10000 ms
    // fetches the file again.
    return !(delta < kCacheWindowMs && delta > -kCacheWindowMs);
}

std::string WrapperPorxy::cacheRootFolder() const { return cacheRootFolderWithServerInfo(serverInfo_.get()); }

std::string WrapperPorxy::localCachePathForMetadata(const BHMetadataPtr& metadata) const {
    return cachePathForMetadata(metadata, serverInfo_);
}

// ---- Class operations

std::string WrapperPorxy::cacheRootFolderWithServerInfo(const ServerInfo* serverInfo) {
    registerCachePathRule();
    if (!serverInfo) return {};
    // The identifier names one folder in "myCache" and nothing else (purgeCache deletes it).
    const std::string id = serverInfo->serverID();
    if (!PathSafety::isSafeFileName(id)) return {};
    const std::string base = CommonUtils::getAppCacheFolderPath();
    if (base.empty()) return {};
    std::string root = StringUtils::stringByAppendingPathComponent(base, id);
    makeFoldersAt(root);
    return root;
}

std::string WrapperPorxy::cachePathForMetadata(const BHMetadataPtr& metadata,
                                               const std::shared_ptr<ServerInfo>& serverInfo) {
    if (!metadata) return {};
    return cachePathForMetadata(*metadata, serverInfo.get());
}

std::string WrapperPorxy::cachePathForMetadata(BHMetadata& m, const ServerInfo* serverInfo) {
    // With no connection there is no cache folder, so the record's own path is used.
    if (!serverInfo) return m.localPath;
    const std::string root = cacheRootFolderWithServerInfo(serverInfo);
    if (root.empty()) return {};
    return cachePathUnderRoot(m, *serverInfo, root, nullptr);
}

// Fills `localPath` for a whole listing. The root is worked out once, and `lastMade` carries the
// last folder prepared, so 500 files in a row from one folder need one check of it instead of 500.
// An unusable root empties `localPath`; a null `serverInfo` leaves it unchanged.
void WrapperPorxy::setCachePathsForMetadata(const MetadataList& records, const ServerInfo* serverInfo) {
    if (!serverInfo) return;
    const std::string root = cacheRootFolderWithServerInfo(serverInfo);
    std::string lastMade;
    for (const BHMetadataPtr& m : records) {
        if (!m) continue;
        m->localPath = root.empty() ? std::string() : cachePathUnderRoot(*m, *serverInfo, root, &lastMade);
    }
}

// Builds the path below `root` and makes the folder it needs. Identifier types lie flat in the
// root, so identifier "42" with the generated name "a.pdf" gives root/42_a.pdf; the others mirror
// the server's tree, so "/docs/a.pdf" gives root/docs/a.pdf and creates root/docs. An empty result
// means the path was refused. `m` is not const because generating the name may change the record.
std::string WrapperPorxy::cachePathUnderRoot(BHMetadata& m, const ServerInfo& serverInfo, const std::string& root,
                                             std::string* lastMade) {
    const std::int32_t type = serverInfo.protocolType();

    if (isIdentifierCloud(type)) {
        // One entry of the root: the identifier and the generated name must not make it more.
        const std::string entry = m.identifier + "_" + WrapperRules::genFileNameWithMetadata(m);
        if (!PathSafety::isSafeFileName(entry)) return {};
        return StringUtils::stringByAppendingPathComponent(root, entry);
    }

    std::string relative;
    std::string path;
    if (type == kSmb) {
        relative = WrapperRules::stringByDeletingSMBProtocol(m.path);
        path = WrapperRules::stringByAppendingPathComponentForSMB(root, m.path);
    } else {
        relative = m.path;
        path = StringUtils::stringByAppendingPathComponent(root, m.path);
    }
    // The server's path must stay in the connection's cache folder; a file must be inside it.
    if (!PathSafety::staysInside(relative, !m.isDir)) return {};
    // Worked out after the check above, so no folder is made for a refused path.
    const std::string folder = m.isDir ? path : parentFolder(path);
    if (lastMade && folder == *lastMade) return path;
    makeFoldersAt(folder);
    if (lastMade) lastMade->assign(folder);
    return path;
}

BHMetadataPtr WrapperPorxy::rootFolderForServerInfo(const ServerInfo* serverInfo) {
    // A null `serverInfo` becomes type 0, the local documents folder, so the cases below that
    // dereference it have a real one.
    const std::int32_t type = serverInfo ? serverInfo->protocolType() : 0;
    switch (type) {
        case 0: {
            auto m = std::make_shared<BHMetadata>();
            m->isDir = true;
            m->name = "/";
            m->path = CommonUtils::getDocFolderPath();
            return m;
        }
        case 1:
            return WrapperRules::dropboxRootFolder();
        case 2:
            return WrapperRules::googleDocsRootFolder();
        case 3:
            return WrapperRules::smbRootFolderWithServerInfo(*serverInfo);
        case 4:
            return WrapperRules::skydriveRootFolder();
        case 5:
            return WrapperRules::boxRootFolder();
        case 6:
            return WrapperRules::webDavRootFolderWithServerInfo(*serverInfo);
        case 7:
            return WrapperRules::ftpRootFolderWithServerInfo(*serverInfo);
        // An unknown type yields a bare folder record with nothing else filled in, so callers get
        // no null pointer here.
        default: {
            auto m = std::make_shared<BHMetadata>();
            m->isDir = true;
            return m;
        }
    }
}

void WrapperPorxy::registerCachePathRule() {
    // The constructor and `cacheRootFolderWithServerInfo` both call this, and the flag keeps it to
    // one registration per process.
    g_ruleOnce.call([] {
        CommonUtils::setCachePathRule([](const BHMetadata& meta, const ServerInfo* info) {
            BHMetadata copy = meta;  // the cloud rule may set the extension of a folder record
            return cachePathForMetadata(copy, info);
        });
    });
}

}  // namespace bh
