/*
 * Turns folder, download, upload and search commands into DavRequest objects, queues them on the
 * DavSession kept in the ServerInfo, and passes the outcome to the wrapper's delegate. A command
 * stores under mutex_ what its answer will need and then enqueues; the answer arrives in
 * requestDidSucceed or requestDidFail, which branch on the request's kind. An upload is a chain in
 * which each answer starts the next step: PUT to a temporary name, a size check, then a MOVE to
 * the real name. The Sync methods start the asynchronous work and poll for its result. Fields such
 * as filePath_, request_ and totalBytes_ are shared by different commands, so one wrapper suits
 * one command at a time.
 */
#include "wrappers/webdav/WebDavWrapper.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "core/CommonUtils.hpp"
#include "core/FileService.hpp"
#include "core/GCD.hpp"
#include "core/NetworkUtils.hpp"
#include "core/PathSafety.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "core/ThumbnailGenerator.hpp"
#include "core/UploadTempName.hpp"
#include "core/WrapperFactory.hpp"
#include "core/WrapperPorxy.hpp"
#include "core/WrapperRules.hpp"
#include "wrappers/webdav/DavPaths.hpp"

namespace bh {
namespace {

using webdav::DavRequest;
using webdav::DavRequestKind;
using webdav::DavRequestPtr;
using webdav::DavSession;

// Keys of the ServerInfo values used here. kSharePointKey is both read and written; the other four
// are only read.
const std::string kAddrKey = "SMB_SERVER_ADDR_KEY";
const std::string kSharePointKey = "DAV_IS_SHAIREPOINT_SERVER";
const std::string kUntrustKey = "DAV_ALLOW_UNTRUST_CERT";
const std::string kShowHiddenKey = "SMB_SHOW_HIDDEN_FILES";
const std::string kOsTypeKey = "SMB_SERVER_OS_TYPE";

// kSyncListPoll paces contentsOfDirectoryAtPathSync, which a search calls once per folder, so its
// delay adds up over a tree. kSyncPoll paces the waits for a single download or new folder.
constexpr auto kSyncListPoll = std::chrono::milliseconds(10);
constexpr auto kSyncPoll = std::chrono::milliseconds(500);

std::mutex g_sessionMutex;  // making a connection's session is check-then-set

// Gives both sides of a comparison the same ending, so "/a" equals "/a/". An empty path becomes
// "/".
std::string withSlash(std::string p) {
    if (p.empty() || p.back() != '/') p.push_back('/');
    return p;
}

// Reads errno when called, so it has to run before another call can overwrite the value of the
// failed one.
std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The delegate of the removal of a temporary upload file: runs `then` when it has ended. One the
// server could not be asked about stays with the session for its next upload.
class TempRemoval : public webdav::DavRequestDelegate {
public:
    TempRemoval(std::weak_ptr<DavSession> session, std::function<void()> then)
        : session_(std::move(session)), then_(std::move(then)) {}
    void requestDidSucceed(const DavRequestPtr&, const webdav::DavListing*) override { ended(); }
    void requestDidFail(const DavRequestPtr& request, const Error& e) override {
        // An HTTP status is the server's answer (404: nothing was there); anything else never reached it.
        const bool answered = e.code >= 400 && e.code <= 599;
        if (!answered)
            if (std::shared_ptr<DavSession> s = session_.lock()) s->addLeftover(request->path());
        // Runs after a failure too: abandonUpload reports to the delegate from `then`, and without
        // this call its caller would hear nothing.
        ended();
    }

private:
    void ended() {
        if (then_) then_();
    }
    // Weak, so a removal still waiting in the queue does not keep the session alive by itself.
    std::weak_ptr<DavSession> session_;
    std::function<void()> then_;
};

// Removes a temporary upload file, best effort; `then` runs once the removal has ended.
void removeTemporary(const std::shared_ptr<DavSession>& session, const std::string& path, std::function<void()> then) {
    const DavRequestPtr remove = DavRequest::remove(path);
    // The removal has a delegate of its own. With the wrapper as delegate its answer would land in
    // the Delete case and count down requestCount_, which belongs to deleteWithMetadata.
    remove->setDelegate(std::make_shared<TempRemoval>(session, std::move(then)));
    session->enqueue(remove);
}

// Takes milliseconds since 1970 and leaves the access time alone (UTIME_OMIT). The result of the
// call is ignored, so a file whose time cannot be set still counts as downloaded.
void setModificationTime(const std::string& path, std::int64_t ms) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[1].tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    // Division truncates towards zero, but tv_nsec must lie between 0 and 999999999. For -1500 the
    // parts are -1 s and -500000000 ns, corrected to -2 s and 500000000 ns. For -2000 the
    // remainder is 0 and nothing is corrected.
    if (ms < 0 && times[1].tv_nsec != 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

void WebDavWrapper::registerWithFactory() {
    WrapperFactory::registerWrapperIfAbsent(kProtocolType, [](const std::shared_ptr<ServerInfo>& info) -> std::shared_ptr<BaseWrapper> {
        // The wrapper has to be owned by a shared_ptr, because self() relies on shared_from_this.
        return std::make_shared<WebDavWrapper>(info);
    });
}

WebDavWrapper::WebDavWrapper(std::shared_ptr<ServerInfo> serverInfo) : BaseWrapper(serverInfo) {
    // Without a ServerInfo session_ stays null, and commands such as startDownload then return at
    // once without a report.
    if (!serverInfo) return;
    // Two wrappers made at the same time for one ServerInfo would otherwise both find no session
    // and each make one. The lock has to cover everything from the lookup to setDavSession.
    std::lock_guard lock(g_sessionMutex);
    // The cast is unchecked: whatever is stored through setDavSession must be a DavSession.
    session_ = std::static_pointer_cast<DavSession>(serverInfo->davSession());
    if (session_) return;
    // A value under the temporary key wins even when it is empty; the saved key is read only when
    // the temporary one has no value at all.
    const auto pick = [&](const char* temp, const char* saved) {
        if (auto v = serverInfo->valueForKey(temp)) return *v;
        return serverInfo->valueForKey(saved).value_or("");
    };
    // Address and login are read only when the session is made. A wrapper that finds a session in
    // the ServerInfo takes it as it is, whatever these values have become.
    session_ = DavSession::make(serverInfo->valueForKey(kAddrKey).value_or(""),
                                pick("SMB_TEMP_LOGIN_NAME_KEY", "SMB_USER_NAME_KEY"),
                                pick("SMB_TEMP_LOGIN_PASSWD_KEY", "SMB_PASSWORD_KEY_2"));
    serverInfo->setDavSession(session_);
}

// Closes the file of a download that ended without an answer to the wrapper.
WebDavWrapper::~WebDavWrapper() { closeDownloadFile(); }

BHMetadataPtr WebDavWrapper::rootFolderWithServerInfo(const ServerInfo& info) {
    return WrapperRules::webDavRootFolderWithServerInfo(info);
}

std::shared_ptr<WebDavWrapper> WebDavWrapper::self() {
    return std::static_pointer_cast<WebDavWrapper>(shared_from_this());
}

// The local shared_ptr keeps the delegate alive during the call, and without a delegate nothing
// happens. The call runs before report returns, which is why callers may capture locals by
// reference. It is made with mutex_ released, since a delegate may call back into the wrapper and
// need that lock.
template <class F>
void WebDavWrapper::report(F&& call) {
    if (std::shared_ptr<WrapperPorxyDelegate> d = delegate()) std::forward<F>(call)(*d);
}

// Like report, but for callbacks a delegate may leave out: it is asked first whether it responds
// to this one.
template <class F>
void WebDavWrapper::reportProgress(WrapperCallback callback, F&& call) {
    std::shared_ptr<WrapperPorxyDelegate> d = delegate();
    if (d && d->respondsToCallback(callback)) std::forward<F>(call)(*d);
}

void WebDavWrapper::startAsyncRequest(const DavRequestPtr& request) {
    // The request holds the wrapper only while it runs, so one never started holds nothing.
    request->setDelegate(self());
    const std::shared_ptr<ServerInfo> info = serverInfo();
    const std::optional<std::string> untrust = info ? info->valueForKey(kUntrustKey) : std::nullopt;
    // Set again before each request because the session is shared and the stored setting may have
    // changed since the last one. A missing value means no.
    session_->setAllowUntrustedCertificate(untrust && textBoolValue(*untrust));
    session_->enqueue(request);
}

// A request dropped here because of a cancel brings no answer and no report. That is why
// createFolderSync also tests cancelled() while it waits.
void WebDavWrapper::startUnlessCancelled(const DavRequestPtr& request) {
    {
        std::lock_guard lock(mutex_);
        request_ = request;
    }
    if (!cancelled()) startAsyncRequest(request);
}

// Clearing fh_ makes a second call harmless. It takes mutex_ itself, so code that already holds
// the lock closes the file directly, as the Get cases of the callbacks do.
void WebDavWrapper::closeDownloadFile() {
    std::lock_guard lock(mutex_);
    if (fh_) std::fclose(fh_);
    fh_ = nullptr;
}

// ---- Listing

void WebDavWrapper::contentsOfDirectoryAtPath(const BHMetadataPtr& folder) {
    if (!folder || !session_) return;
    startUnlessCancelled(DavRequest::listing(folder->path));
}

// Lists through a new proxy for the same ServerInfo and blocks until the answer is there, so it
// must not run on the thread that has to deliver that answer. A failed listing comes back as an
// empty list, and the error argument is left untouched.
std::optional<MetadataList> WebDavWrapper::contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError&) {
    struct Outcome {
        std::mutex mutex;
        bool done = false;
        MetadataList records;
    };
    // Owned by the waiting thread and the callback together, so the mutex lasts until the later of
    // the two has let go.
    auto outcome = std::make_shared<Outcome>();
    std::shared_ptr<WrapperPorxy> proxy = WrapperPorxy::initWithServerInfo(serverInfo());
    proxy->contentsOfDirectoryAtPath(folder, [outcome](const std::optional<MetadataList>& list, const OptionalError&) {
        std::lock_guard lock(outcome->mutex);
        if (list) outcome->records = *list;
        // Set under the same lock as the records, so a waiter that sees `done` also sees the
        // complete list.
        outcome->done = true;
    });
    for (;;) {
        {
            std::lock_guard lock(outcome->mutex);
            if (outcome->done) return outcome->records;
        }
        std::this_thread::sleep_for(kSyncListPoll);
    }
}

// Builds the records shown to the user from the parsed items. Each item is mapped to its path,
// passed through the filters below and dropped silently when one of them rejects it.
MetadataList WebDavWrapper::recordsOfListing(const std::string& listedPath, const webdav::DavListing& listing) {
    MetadataList records;
    const std::shared_ptr<ServerInfo> info = serverInfo();
    if (!info) return records;
    const std::string address = info->valueForKey(kAddrKey).value_or("");
    std::string basePath = info->basePath();
    if (basePath.empty()) basePath = "/";
    const std::optional<std::string> showHidden = info->valueForKey(kShowHiddenKey);
    const int osType = info->serverOSType();
    const std::string listed = withSlash(listedPath);
    const webdav::HrefMapper mapper(address, basePath);
    records.reserve(listing.items.size());

    for (const webdav::DavItem& item : listing.items) {
        const std::string path = mapper.map(item.href);
        const bool isDir = item.resourceType == 1;
        // The answer to a folder listing also describes the folder itself. With both sides ending
        // in "/" and case ignored, the entry "/docs/" is left out of the listing of "/Docs". Only
        // collections are compared, so a file is not dropped here.
        if (isDir && StringUtils::isEqualToStringIgnoreCase(withSlash(path), listed)) continue;
        const std::string name = StringUtils::lastPathComponent(path);
        // The name becomes a local file name: it must name one entry of a folder.
        if (!PathSafety::isSafeFileName(name)) continue;
        // An upload still running or one cut off: never shown, whatever the hidden-file setting.
        if (!isDir && UploadTempName::isTemporary(name)) continue;
        if (!webdav::isShownInListing(showHidden, osType, name)) continue;
        auto m = std::make_shared<BHMetadata>();
        m->timestamp = item.modified;
        m->name = name;
        m->path = path;
        m->isDir = isDir;
        // A length the server did not give stays empty, and startDownload then reports a total of
        // 0.
        if (!isDir) m->fileSizeInBytes = item.contentLength;
        m->protocolType = kProtocolType;
        m->isLocalFile = false;
        records.push_back(std::move(m));
    }
    WrapperPorxy::setCachePathsForMetadata(records, info.get());
    if (listing.sharePoint) {
        const std::optional<std::string> known = info->valueForKey(kSharePointKey);
        // Written only when the stored value is not yet "YES" in some spelling of case. An answer
        // without the mark leaves an earlier "YES" in place.
        if (!known || !StringUtils::equalsIgnoreCase(*known, "YES")) info->setValue("YES", kSharePointKey);
    }
    return records;
}

// ---- Downloads

void WebDavWrapper::startDownload(const BHMetadataPtr& m, const std::string& saveTo) {
    if (!m || !session_) return;
    std::shared_ptr<WebDavWrapper> me = self();
    GCD::doInBackground([me, m, saveTo] {
        if (m->isDir) return;
        const DavRequestPtr request = DavRequest::get(m->path);
        {
            std::lock_guard lock(me->mutex_);
            me->request_ = request;
            me->downloadRecord_ = m;
            me->filePath_ = saveTo;
            me->totalBytes_ = m->fileSizeInBytes.value_or(0);
        }
        // Tested before fopen, whose "w" mode would empty a file that already exists at this path.
        if (me->cancelled()) return;
        // "e" marks the descriptor close-on-exec, so a program started meanwhile does not inherit
        // it.
        std::FILE* f = std::fopen(saveTo.c_str(), "wbe");
        if (!f) {
            // The error is built first, while errno still belongs to fopen.
            const Error e = ErrorUtils::errorWithDescription(errnoText("Cannot create", saveTo), 1002);
            {
                std::lock_guard lock(me->mutex_);
                // Ends the wait of startDownloadSync and startDownloadThumbnailSync, which poll
                // this field.
                me->downloadResult_ = false;
            }
            me->report([&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(std::nullopt, e); });
            return;
        }
        // Gives up a handle left from an earlier download before fh_ is overwritten. It stands
        // outside the block below because it locks mutex_ itself.
        me->closeDownloadFile();
        {
            std::lock_guard lock(me->mutex_);
            me->fh_ = f;
        }
        // Queued only now that fh_ is set: data arriving earlier would be refused by
        // requestDidReceiveData.
        me->startAsyncRequest(request);
    });
}

bool WebDavWrapper::startDownloadSync(const BHMetadataPtr& m, const std::string& saveTo, OptionalError&) {
    {
        std::lock_guard lock(mutex_);
        // Has to be cleared before the start, or the loop would return the result of the previous
        // download.
        downloadResult_.reset();
    }
    std::shared_ptr<WebDavWrapper> me = self();
    GCD::doInForeground([me, m, saveTo] { me->startDownload(m, saveTo); });
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (downloadResult_) return *downloadResult_;
        }
        // Looked at after the result, so a download that has already ended keeps its outcome. A
        // cancel is noticed after at most one poll interval.
        if (cancelled()) return false;
        std::this_thread::sleep_for(kSyncPoll);
    }
}

// Appends one part to the file. It returns false when no file is open or when fewer bytes were
// written than given, for instance on a full disk.
bool WebDavWrapper::requestDidReceiveData(const DavRequestPtr& request, std::span<const std::uint8_t> data) {
    if (request->kind() != DavRequestKind::Get) return true;
    std::int64_t done = 0;
    std::int64_t total = 0;
    {
        std::lock_guard lock(mutex_);
        if (!fh_ || std::fwrite(data.data(), 1, data.size(), fh_) != data.size()) return false;
        doneBytes_ += static_cast<std::int64_t>(data.size());
        // Copied under the lock so that the progress report below can run without it.
        done = doneBytes_;
        total = totalBytes_;
    }
    reportProgress(WrapperCallback::DownloadProgress, [&](WrapperPorxyDelegate& d) { d.downloadProgress(done, total); });
    return true;
}

// ---- Uploads

void WebDavWrapper::startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) {
    if (!serverFolder || !session_) return;
    const std::string name = StringUtils::lastPathComponent(localPath);
    const std::string remote = StringUtils::stringByAppendingPathComponent(serverFolder->path, name);
    // The data goes to a temporary name in the same folder. A transfer that breaks off therefore
    // leaves a file already stored under the real name alone.
    const std::string temp = StringUtils::stringByAppendingPathComponent(serverFolder->path, UploadTempName::make(name));
    struct stat st {};
    std::shared_ptr<webdav::DavBodyStream> stream;
    // Only a regular file gets a stream. A folder, or a path that cannot be read, falls into the
    // error branch below.
    if (::stat(localPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) stream = webdav::DavBodyStream::open(localPath);
    if (!stream) {
        const Error e = ErrorUtils::errorWithDescription(errnoText("Cannot read", localPath), 1002);
        report([&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, e); });
        return;
    }
    // This one reading of the size serves as the length of the PUT, the total of the progress
    // reports and the value checkUploadedSize expects.
    const auto size = static_cast<std::int64_t>(st.st_size);
    const DavRequestPtr request = DavRequest::put(temp, stream, size);
    {
        std::lock_guard lock(mutex_);
        inputStream_ = stream;
        filePath_ = localPath;
        totalBytes_ = size;
        uploadTarget_ = remote;
        uploadTemp_ = temp;
        // An earlier upload's MOVE must not be taken for the commit of this one.
        uploadCommit_.reset();
    }
    // Clears away what earlier uploads could not remove. A path whose removal again fails to reach
    // the server goes back to the session through TempRemoval.
    if (!cancelled())
        for (const std::string& left : session_->takeLeftovers()) removeTemporary(session_, left, nullptr);
    startUnlessCancelled(request);
}

// Second step of an upload: compares the size the server reports for the temporary file with the
// local one, and only a match leads to the MOVE.
void WebDavWrapper::checkUploadedSize(const webdav::DavListing* listing) {
    std::int64_t expected = 0;
    {
        std::lock_guard lock(mutex_);
        expected = totalBytes_;
    }
    // The answer must describe exactly one item that is not a collection; otherwise the size
    // counts as unknown.
    const webdav::DavItem* item = listing && listing->items.size() == 1 ? &listing->items.front() : nullptr;
    const std::optional<std::int64_t> got =
        item && item->resourceType != 1 ? item->contentLength : std::optional<std::int64_t>{};
    // An empty optional differs from every number, so an unknown size fails even for a file of 0
    // bytes. With 1000 expected and 900 found, the text reads "The server has 900 of the 1000
    // bytes uploaded".
    if (got != expected) {
        const std::string has = got ? std::to_string(*got) : std::string("an unknown number");
        abandonUpload(Error{webdav::kDavErrorDomain, 18,
                            "The server has " + has + " of the " + std::to_string(expected) + " bytes uploaded",
                            {}});
        return;
    }
    // The last look at the flag in an upload. Once commitUpload has queued the MOVE, a cancel no
    // longer changes the outcome here.
    if (cancelled()) {
        abandonUpload(Error{webdav::kDavErrorDomain, 42, "The upload was cancelled", {}});
        return;
    }
    commitUpload();
}

void WebDavWrapper::commitUpload() {
    DavRequestPtr move;
    {
        std::lock_guard lock(mutex_);
        // Remembered before the request starts, so that its answer is recognised by
        // isUploadCommit. Otherwise the end of the upload would be reported as a move made by the
        // user.
        move = uploadCommit_ = DavRequest::move(uploadTemp_, uploadTarget_, true);
        request_ = move;
    }
    startAsyncRequest(move);
}

bool WebDavWrapper::isUploadCommit(const DavRequestPtr& request) const {
    std::lock_guard lock(mutex_);
    // Compares the request object itself, since moveFrom creates requests of the same kind. The
    // null test keeps a null request from matching an empty uploadCommit_.
    return request && request == uploadCommit_;
}

// The common end of an upload that was started and then failed or was cancelled: closes the local
// stream, removes the temporary file and passes the error to the delegate.
void WebDavWrapper::abandonUpload(const Error& error) {
    std::string temp;
    {
        std::lock_guard lock(mutex_);
        if (inputStream_) inputStream_->close();
        inputStream_.reset();
        uploadCommit_.reset();
        temp = uploadTemp_;
    }
    // Reported once the removal has ended, so whoever hears of the failure finds no temporary file.
    std::shared_ptr<WebDavWrapper> me = self();
    // The removal may end long after this method has returned, so the lambda holds the wrapper and
    // a copy of the error, not the reference.
    removeTemporary(session_, temp, [me, error] {
        me->report([&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, error); });
    });
}

void WebDavWrapper::requestDidSendBytes(const DavRequestPtr& request, std::int64_t written) {
    if (request->kind() != DavRequestKind::Put) return;
    std::int64_t total = 0;
    {
        std::lock_guard lock(mutex_);
        total = totalBytes_;
    }
    // `written` is passed on as it comes, without summing, unlike the parts of a download.
    reportProgress(WrapperCallback::UploadProgress, [&](WrapperPorxyDelegate& d) { d.uploadProgress(written, total); });
}

// Supplies the request body afresh by opening the local file again; the old stream is closed
// first. This relies on filePath_ still being the local path of the upload. The result is null
// when the file can no longer be opened.
std::shared_ptr<webdav::DavBodyStream> WebDavWrapper::requestNeedsNewBodyStream(const DavRequestPtr&) {
    std::lock_guard lock(mutex_);
    if (inputStream_) inputStream_->close();
    inputStream_ = webdav::DavBodyStream::open(filePath_);
    return inputStream_;
}

// ---- Folder commands

void WebDavWrapper::createFolder(const BHMetadataPtr& folder) {
    if (!folder || !session_) return;
    {
        std::lock_guard lock(mutex_);
        // The Mkcol answer reports this path to the delegate.
        filePath_ = folder->path;
    }
    startUnlessCancelled(DavRequest::mkcol(folder->path));
}

bool WebDavWrapper::createFolderSync(const BHMetadataPtr& folder, OptionalError&) {
    if (!folder || !session_) return false;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the start for the same reason as in startDownloadSync: an old result
        // would end the wait at once.
        createFolderResult_.reset();
    }
    std::shared_ptr<WebDavWrapper> me = self();
    GCD::doInForeground([me, folder] { me->createFolder(folder); });
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (createFolderResult_) return *createFolderResult_;
        }
        // False after a cancel says nothing about the server, since a request already queued may
        // still be carried out.
        if (cancelled()) return false;
        std::this_thread::sleep_for(kSyncPoll);
    }
}

void WebDavWrapper::deleteWithMetadata(const MetadataList& items) {
    if (!session_) return;
    {
        std::lock_guard lock(mutex_);
        // One request is sent per item, and the delegate hears once, when the count is used up.
        // Count, list and error are set before the first request starts, because its answer may
        // come while the loop still runs.
        requestCount_ = static_cast<std::int64_t>(items.size());
        deleteList_ = items;
        err_.reset();
    }
    for (const BHMetadataPtr& m : items)
        if (m) startUnlessCancelled(DavRequest::remove(m->path));
}

void WebDavWrapper::copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    if (!src || !dest || !session_) return;
    // The copy keeps its name: "/a/x.txt" copied to the folder "/b" becomes "/b/x.txt".
    const std::string target =
        StringUtils::stringByAppendingPathComponent(dest->path, StringUtils::lastPathComponent(src->path));
    startUnlessCancelled(DavRequest::copy(src->path, target, true));
}

void WebDavWrapper::moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    const std::shared_ptr<ServerInfo> info = serverInfo();
    if (!src || !dest || !session_ || !info) return;
    // An empty destination path stands for the root folder of the connection.
    const std::string folder = dest->path.empty() ? rootFolderWithServerInfo(*info)->path : dest->path;
    const std::string target =
        StringUtils::stringByAppendingPathComponent(folder, StringUtils::lastPathComponent(src->path));
    startUnlessCancelled(DavRequest::move(src->path, target, true));
}

void WebDavWrapper::renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) {
    if (!from || !to || !session_) return;
    // Here `to` carries the complete new path, not a folder as in copyFrom and moveFrom.
    startUnlessCancelled(DavRequest::rename(from->path, to->path, true));
}

// The four cancel methods set the same flag, whichever command is running. It takes effect where
// the code tests cancelled(), between the steps of a command.
void WebDavWrapper::cancelDownload() { setCancelled(true); }
void WebDavWrapper::cancelUpload() { setCancelled(true); }
void WebDavWrapper::cancelListContents() { setCancelled(true); }
void WebDavWrapper::cancelSearch() { setCancelled(true); }
// Sends nothing: the constructor has already given the login to the session.
void WebDavWrapper::signIn(const std::shared_ptr<void>&) {}
void WebDavWrapper::signOut() {}

// ---- Client callbacks

void WebDavWrapper::requestDidSucceed(const DavRequestPtr& request, const webdav::DavListing* listing) {
    {
        std::lock_guard lock(mutex_);
        // Deleting several items starts several requests while request_ holds only the latest. An
        // answer therefore clears it only when it is its own.
        if (request_ == request) request_.reset();
    }
    switch (request->kind()) {
        case DavRequestKind::List: {
            const MetadataList records = listing ? recordsOfListing(request->path(), *listing) : MetadataList{};
            report([&](WrapperPorxyDelegate& d) { d.didListDirectory(records, std::nullopt); });
            break;
        }
        case DavRequestKind::Get: {
            std::string path;
            BHMetadataPtr record;
            bool closed = true;
            {
                std::lock_guard lock(mutex_);
                // Part of the data may still sit in the stdio buffer, so a full disk can show up
                // only in fclose. Its result therefore decides whether the download succeeded.
                if (fh_) closed = std::fclose(fh_) == 0;
                fh_ = nullptr;
                downloadResult_ = closed;
                path = filePath_;
                record = downloadRecord_;
            }
            if (!closed) {
                // The last bytes did not reach the disk: no success.
                const Error e = ErrorUtils::errorWithDescription(errnoText("Cannot write", path), 1002);
                report([&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(std::nullopt, e); });
                break;
            }
            // Done after the file is closed, since a later flush would set the modification time
            // to the present again.
            if (record && record->timestamp) setModificationTime(path, *record->timestamp);
            report([&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(path, std::nullopt); });
            break;
        }
        case DavRequestKind::Put: {
            {
                std::lock_guard lock(mutex_);
                if (inputStream_) inputStream_->close();
                inputStream_.reset();
            }
            // A cancel during the transfer is honoured here, before the check and the MOVE, and
            // the finished temporary file is removed.
            if (cancelled()) {
                abandonUpload(Error{webdav::kDavErrorDomain, 42, "The upload was cancelled", {}});
                break;
            }
            // request->path() is the temporary name the PUT wrote to, so the check looks at that
            // file and not at the final one.
            const DavRequestPtr stat = DavRequest::stat(request->path());
            {
                std::lock_guard lock(mutex_);
                request_ = stat;
            }
            startAsyncRequest(stat);
            break;
        }
        case DavRequestKind::Stat:
            checkUploadedSize(listing);
            break;
        case DavRequestKind::Mkcol: {
            std::string path;
            {
                std::lock_guard lock(mutex_);
                createFolderResult_ = true;
                path = filePath_;
            }
            report([&](WrapperPorxyDelegate& d) { d.didCreateFolder(path, std::nullopt); });
            break;
        }
        case DavRequestKind::Delete: {
            bool last = false;
            MetadataList list;
            OptionalError earlier;
            {
                std::lock_guard lock(mutex_);
                // With three requests the answers bring the count to 2, 1 and 0, and only the one
                // that reaches 0 reports. Failures count down in the same way in requestDidFail.
                last = --requestCount_ < 1;
                list = deleteList_;
                earlier = err_;
            }
            // The list holds all items asked for. If one of them failed earlier, its error goes
            // along with the list.
            if (last) report([&](WrapperPorxyDelegate& d) { d.didDeletePath(list, earlier); });
            break;
        }
        case DavRequestKind::Copy:
            // The records of the command are not kept, so the delegate receives null for both;
            // moves and renames do the same.
            report([](WrapperPorxyDelegate& d) { d.didCopyFrom(nullptr, nullptr, std::nullopt); });
            break;
        case DavRequestKind::Move:
            // A MOVE is either the last step of an upload or a command of its own, and the two are
            // reported through different callbacks.
            if (isUploadCommit(request)) {
                std::string path;
                {
                    std::lock_guard lock(mutex_);
                    uploadCommit_.reset();
                    path = filePath_;
                }
                // filePath_ is the local path of the uploaded file, not its place on the server.
                report([&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(path, std::nullopt); });
                break;
            }
            report([](WrapperPorxyDelegate& d) { d.didMoveFrom(nullptr, nullptr, std::nullopt); });
            break;
        case DavRequestKind::Rename:
            report([](WrapperPorxyDelegate& d) { d.didRenameFrom(nullptr, nullptr, std::nullopt); });
            break;
    }
}

void WebDavWrapper::requestDidFail(const DavRequestPtr& request, const Error& e) {
    {
        std::lock_guard lock(mutex_);
        if (request_ == request) request_.reset();
    }
    switch (request->kind()) {
        case DavRequestKind::List:
            report([&](WrapperPorxyDelegate& d) { d.didListDirectory(std::nullopt, e); });
            break;
        case DavRequestKind::Get:
            {
                std::lock_guard lock(mutex_);
                // Only the handle is closed; what has been written so far stays at the target
                // path.
                if (fh_) std::fclose(fh_);
                fh_ = nullptr;
                downloadResult_ = false;
            }
            report([&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(std::nullopt, e); });
            break;
        case DavRequestKind::Put:
        case DavRequestKind::Stat:
            // The server may hold part or all of the temporary file after either failure, so both
            // go through its removal.
            abandonUpload(e);
            break;
        case DavRequestKind::Mkcol:
            {
                std::lock_guard lock(mutex_);
                createFolderResult_ = false;
            }
            report([&](WrapperPorxyDelegate& d) { d.didCreateFolder(std::nullopt, e); });
            break;
        case DavRequestKind::Delete: {
            bool last = false;
            {
                std::lock_guard lock(mutex_);
                last = --requestCount_ < 1;
                // A later failure replaces an earlier one. If the last answer is a success, it
                // reports the error kept here.
                err_ = e;
            }
            if (last) report([&](WrapperPorxyDelegate& d) { d.didDeletePath(std::nullopt, e); });
            break;
        }
        case DavRequestKind::Copy:
            report([&](WrapperPorxyDelegate& d) { d.didCopyFrom(nullptr, nullptr, e); });
            break;
        case DavRequestKind::Move:
            if (isUploadCommit(request)) {
                // The data is complete on the server but still under its temporary name, so it is
                // removed before the failure is reported.
                abandonUpload(e);
                break;
            }
            report([&](WrapperPorxyDelegate& d) { d.didMoveFrom(nullptr, nullptr, e); });
            break;
        case DavRequestKind::Rename:
            report([&](WrapperPorxyDelegate& d) { d.didRenameFrom(nullptr, nullptr, e); });
            break;
    }
}

// ---- Search, stream address and previews (nothing in the extensions calls them)

void WebDavWrapper::searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword) {
    if (keyword.empty() || !folder) return;
    {
        std::lock_guard lock(mutex_);
        // Read by shouldSearchDir, which keeps the walk from the root from entering this folder a
        // second time. It has to be set before the walk starts.
        searchFolderPath_ = folder;
    }
    std::shared_ptr<WebDavWrapper> me = self();
    // Each folder is listed with a blocking call, so the walk needs a thread of its own.
    GCD::doInBackground([me, folder, keyword] {
        me->searchContentsInSubDir(folder, keyword);
        MetadataList matches;
        OptionalError ignored;
        const std::shared_ptr<ServerInfo> info = me->serverInfo();
        if (info) {
            const std::optional<MetadataList> root =
                me->contentsOfDirectoryAtPathSync(rootFolderWithServerInfo(*info), ignored);
            for (const BHMetadataPtr& m : root.value_or(MetadataList{})) {
                if (StringUtils::contains(StringUtils::lowercaseString(m->name), StringUtils::lowercaseString(keyword)))
                    matches.push_back(m);
                if (m->isDir && me->shouldSearchDir(m->path)) me->searchContentsInSubDir(m, keyword);
            }
        }
        // 1 closes a search that ran to its end, 2 one that was cancelled; 0 marks the partial
        // results.
        const std::int32_t state = me->cancelled() ? 2 : 1;
        // Posted like the partial results, so it comes after them.
        GCD::doInForeground([me, matches, state] {
            me->reportProgress(WrapperCallback::DidLoadSearchWithContents, [&](WrapperPorxyDelegate& d) {
                d.didLoadSearchWithContents(matches, state, std::nullopt);
            });
        });
    });
}

// Walks depth first: the matches of the subfolders are posted before those of the folder itself,
// which go out after the loop. A folder without matches posts nothing.
void WebDavWrapper::searchContentsInSubDir(const BHMetadataPtr& folder, const std::string& keyword) {
    if (cancelled() || !folder) return;
    OptionalError ignored;
    const std::optional<MetadataList> entries = contentsOfDirectoryAtPathSync(folder, ignored);
    MetadataList kept;
    for (const BHMetadataPtr& m : entries.value_or(MetadataList{})) {
        if (StringUtils::contains(StringUtils::lowercaseString(m->name), StringUtils::lowercaseString(keyword)))
            kept.push_back(m);
        if (m->isDir && shouldSearchDir(m->path)) searchContentsInSubDir(m, keyword);
    }
    // After a cancel the matches collected here are dropped.
    if (cancelled() || kept.empty()) return;
    std::shared_ptr<WebDavWrapper> me = self();
    GCD::doInForeground([me, kept] {
        me->reportProgress(WrapperCallback::DidLoadSearchWithContents,
                           [&](WrapperPorxyDelegate& d) { d.didLoadSearchWithContents(kept, 0, std::nullopt); });
    });
}

// Decides whether a search enters a folder. The listed names are compared exactly and at any
// depth: "/x/Library" is skipped, "/x/library" is not.
bool WebDavWrapper::shouldSearchDir(const std::string& path) const {
    static const std::array<std::string, 9> kSkipped = {"Applications", "ect", "System", "private", "Volumes",
                                                        "var", "Library", "usr", "Macintosh HD"};
    const std::string last = StringUtils::lastPathComponent(path);
    for (const std::string& s : kSkipped)
        if (last == s) return false;
    {
        std::lock_guard lock(mutex_);
        if (searchFolderPath_ && searchFolderPath_->path == path) return false;
    }
    // A folder whose name has an extension, such as "Foo.app", is entered only when the system
    // type is known and does not contain "darwin". With an unknown type it is skipped.
    if (StringUtils::pathExtension(path).empty()) return true;
    const std::shared_ptr<ServerInfo> info = serverInfo();
    const std::optional<std::string> os = info ? info->valueForKey(kOsTypeKey) : std::nullopt;
    return os && !StringUtils::contains(StringUtils::lowercaseString(*os), "darwin");
}

void WebDavWrapper::loadStreamableURLForFile(const BHMetadataPtr& file) {
    const std::shared_ptr<ServerInfo> info = serverInfo();
    if (!file || !info || !session_) return;
    const std::string address = info->valueForKey(kAddrKey).value_or("");
    const std::optional<webdav::UrlParts> server = webdav::parseURL(address);
    const std::string serverPath = server ? server->path : std::string();
    // Without a password the delegate gets the server's own address. Otherwise the URL built below
    // names this device and port 25895 in place of the server.
    if (session_->password().empty()) {
        std::string text;
        if (server)
            text = server->scheme + "://" + server->host + (server->port.empty() ? "" : ":" + server->port) +
                   serverPath + file->path;
        const std::string url = StringUtils::stringByEscapingForURL(text);
        report([&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(url, std::nullopt, std::nullopt); });
        return;
    }
    std::shared_ptr<WebDavWrapper> me = self();
    GCD::doInBackground([me, serverPath, file] {
        std::string ip = NetworkUtils::localWifiIPAddress();
        // The lookup can yield an empty text or the word "error" instead of an address; loopback
        // takes its place.
        if (ip.empty() || ip == "error") ip = "127.0.0.1";
        const std::string url = StringUtils::stringByEscapingForURL("http://" + ip + ":25895" + serverPath + file->path);
        GCD::doInForeground([me, url] {
            me->report([&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(url, std::nullopt, std::nullopt); });
        });
    });
}

// Downloads the image into its cache folder, waits for the end and has a thumbnail made from it.
// The result tells whether the download succeeded, not whether a thumbnail came out.
bool WebDavWrapper::startDownloadThumbnailSync(const BHMetadataPtr& m) {
    if (!m || !CommonUtils::isImage(m->name)) return false;
    {
        std::lock_guard lock(mutex_);
        downloadResult_.reset();
    }
    const std::string folder = FileService::cachePathForMetadata(m, serverInfo());
    // Gives no path when the name cannot stand for a single entry of the folder, and then nothing
    // is downloaded.
    const std::optional<std::string> target = PathSafety::appendFileName(folder, m->name);
    if (!target) return false;
    std::shared_ptr<WebDavWrapper> me = self();
    const std::string to = *target;
    GCD::doInForeground([me, m, to] { me->startDownload(m, to); });
    std::optional<bool> result;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            result = downloadResult_;
        }
        if (result || cancelled()) break;
        std::this_thread::sleep_for(kSyncPoll);
    }
    // Unlike startDownloadSync, a cancel here outweighs a finished download, and no thumbnail is
    // made.
    if (cancelled() || !result || !*result) return false;
    struct stat st {};
    if (::stat(to.c_str(), &st) == 0) {
        // Camera raw formats go through a generator of their own; other images take the common
        // one.
        if (RawImageConverter::isSupportedRawImage(m->name))
            ThumbnailGenerator::genThumbnailForRaw(to, folder);
        else
            ThumbnailGenerator::genThumbnailForImage(to, folder);
    }
    return true;
}

}  // namespace bh
