/*
 * Carries out file operations on a Dropbox account through API v2 requests and hands the outcomes
 * to the delegate. The asynchronous methods queue a background job that holds a shared pointer to
 * the wrapper, sends its requests through client_, and turns a failure into an error with a code
 * for that operation. The synchronous variants start the same job and wait on a ResultSlot that it
 * fills. Listings gather their pages in listDirPartialResult_ until the last one arrives, and
 * large files go through an upload session whose state is kept in members between jobs. That
 * shared state is guarded by mutex_, which is released before a request is sent or the delegate is
 * called.
 */
#include "wrappers/cloud/dropbox/DropboxWrapper.hpp"

#include <atomic>
#include <thread>

#include "core/CommonUtils.hpp"
#include "core/FileService.hpp"
#include "core/GCD.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"

namespace bh {

using cloud::Json;
namespace dbx = cloud::dropbox;

namespace {

// Process-wide limits shared by the wrappers and atomic because deletion jobs read them on
// background threads. With the defaults of 60000 and 500 ms, a batch is checked about 120 times at
// most.
std::atomic<long long> g_checkTotalMs{60000};
std::atomic<long long> g_checkIntervalMs{500};

// A missing server info or a missing property gives an empty token, so construction succeeds and a
// problem shows up only when a request is answered.
std::string tokenOf(const std::shared_ptr<ServerInfo>& info) {
    if (!info) return {};
    return info->valueForKey(DropboxWrapper::kAccessTokenKey).value_or("");
}

// The reply as the wrapper sees it: a result it can read, or none.
template <class T>
std::optional<T> resultOf(const dbx::Reply& reply, std::optional<T> (*decode)(std::string_view)) {
    // A failed request and an unreadable body both give none; the caller passes the reply to
    // requestError, which tells the two apart by reply.ok.
    if (!reply.ok) return std::nullopt;
    return decode(reply.body);
}

}  // namespace

// The pointer is copied into the base class, not moved, because tokenOf still needs it for the
// client that is initialised afterwards.
DropboxWrapper::DropboxWrapper(std::shared_ptr<ServerInfo> serverInfo)
    : BaseWrapper(serverInfo), client_(tokenOf(serverInfo)) {}

// Queued jobs hold a shared pointer to the wrapper, so this runs once none of them is left; it
// closes a file that an unfinished upload session kept open.
DropboxWrapper::~DropboxWrapper() { closeUploadFile(); }

// Requires that a shared_ptr already owns the wrapper, so it cannot be used in the constructor or
// destructor. Jobs capture the result to keep the wrapper alive until they end.
std::shared_ptr<DropboxWrapper> DropboxWrapper::self() {
    return std::static_pointer_cast<DropboxWrapper>(shared_from_this());
}

// Affects deletions already running only in part: the total is read once, when the deadline is
// computed, while the interval is read again before each check.
void DropboxWrapper::setDeleteCheckLimit(std::chrono::milliseconds total, std::chrono::milliseconds interval) {
    g_checkTotalMs.store(total.count());
    g_checkIntervalMs.store(interval.count());
}

// A reply that is ok gets here when its body could not be decoded. It carries no error text then,
// hence the fixed description. The code names the operation, for example -5001 for a listing and
// -5009 for a deletion.
Error DropboxWrapper::requestError(std::int64_t code, const dbx::Reply& reply) {
    if (reply.ok) return ErrorUtils::errorWithDescription(std::string("Unknown Error"), code);
    return ErrorUtils::errorWithDescription(reply.errorText, code);
}

BHMetadataPtr DropboxWrapper::rootFolder() {
    auto m = std::make_shared<BHMetadata>();
    m->path = "/";
    m->name = "/";
    m->isDir = true;
    return m;
}

// The extension is taken from the name as the service spells it, while the stored name is
// lower-cased. Folders keep time, size and extension unset. Callers must expect nullptr, which is
// what a "deleted" entry gives.
BHMetadataPtr DropboxWrapper::convertMetadata(const dbx::Entry& e) const {
    if (e.tag != "folder" && e.tag != "file") return nullptr;
    auto m = std::make_shared<BHMetadata>();
    m->isDir = e.tag == "folder";
    m->path = e.pathLower;
    m->name = StringUtils::lowercaseString(e.name);
    if (!m->isDir) {
        m->timestamp = e.serverModified;
        m->fileSizeInBytes = e.size;
        m->fileExtension = StringUtils::pathExtension(e.name);
    }
    m->protocolType = 1;
    // The server info can be gone by the time a job converts its entries; the record is then
    // returned without a server ID.
    if (const auto info = serverInfo()) m->serverID = info->serverID();
    return m;
}

// ---- Sign in

void DropboxWrapper::signIn(const std::shared_ptr<void>&) {
    auto me = self();
    GCD::doInBackground([me] {
        // This route takes no parameters, which the API expects as a JSON null and not as an empty
        // object.
        const dbx::Reply reply = me->client_.rpc("users/get_current_account", Json(nullptr));
        const std::optional<dbx::Account> account = resultOf(reply, &dbx::decodeAccount);
        const auto info = me->serverInfo();
        if (!account || !info) return;
        // The display name is preferred and the email is the fallback. If both are empty the
        // connection keeps the name it has, and is still saved.
        if (!account->displayName.empty())
            info->setDisplayName(account->displayName);
        else if (!account->email.empty())
            info->setDisplayName(account->email);
        cloud::saveSignedInConnection(info);
    });
}

// ---- Listing

void DropboxWrapper::contentsOfDirectoryAtPath(const BHMetadataPtr& folder) {
    // The service addresses the root by an empty path and not by "/", so a null folder and the
    // record made by rootFolder() are both mapped to it.
    const std::string path = !folder || folder->path == "/" ? std::string() : folder->path;
    auto me = self();
    GCD::doInBackground([me, path] {
        me->listPage(me->client_.rpc("files/list_folder", Json{{"path", path}, {"recursive", false}}));
    });
}

// Fetches the next page in a new job. The cursor stands for the listing's path and options, so
// they are not sent again.
void DropboxWrapper::contentsOfDirectoryContinue(const std::string& cursor) {
    auto me = self();
    GCD::doInBackground([me, cursor] { me->listPage(me->client_.rpc("files/list_folder/continue", Json{{"cursor", cursor}})); });
}

// Handles the first page and the later ones alike. Pages of 2000, 2000 and 150 records make two
// additions to listDirPartialResult_, and the third call joins them to its own records and
// delivers 4150 in one callback.
void DropboxWrapper::listPage(const dbx::Reply& reply) {
    const std::optional<dbx::ListFolderResult> page = resultOf(reply, &dbx::decodeListFolder);
    if (!page) {
        {
            // Drops the pages gathered before the failure; otherwise the next listing would start
            // with the records of this one.
            std::lock_guard lock(mutex_);
            listDirPartialResult_.clear();
        }
        listDirResult_.set({});
        const Error e = requestError(-5001, reply);
        notifyDelegate(WrapperCallback::DidListDirectory, [&](WrapperPorxyDelegate& d) { d.didListDirectory(std::nullopt, e); });
        return;
    }
    MetadataList records;
    for (const dbx::Entry& e : page->entries)
        if (BHMetadataPtr m = convertMetadata(e)) records.push_back(std::move(m));
    if (page->hasMore) {
        {
            // The lock covers only the addition, so it is released before the next page is queued.
            std::lock_guard lock(mutex_);
            listDirPartialResult_.insert(listDirPartialResult_.end(), records.begin(), records.end());
        }
        contentsOfDirectoryContinue(page->cursor);
        return;
    }
    MetadataList all;
    {
        std::lock_guard lock(mutex_);
        // The swap takes the earlier pages and leaves the member empty for the next listing in one
        // step under the lock.
        all.swap(listDirPartialResult_);
    }
    all.insert(all.end(), records.begin(), records.end());
    listDirResult_.set(all);
    notifyDelegate(WrapperCallback::DidListDirectory, [&](WrapperPorxyDelegate& d) { d.didListDirectory(all, std::nullopt); });
}

// The error argument is not written. Error details go to the delegate, since the job started here
// is the ordinary asynchronous listing.
std::optional<MetadataList> DropboxWrapper::contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError&) {
    auto me = self();
    return listDirResult_.startAndWait(*this, false, [me, folder] { me->contentsOfDirectoryAtPath(folder); });
}

// ---- Search

void DropboxWrapper::searchContentsWithPath(const BHMetadataPtr&, const std::string& keyword) {
    auto me = self();
    GCD::doInBackground([me, keyword] {
        const dbx::Reply reply =
            me->client_.rpc("files/search_v2", Json{{"query", keyword}, {"options", Json{{"path", ""}}}});
        const std::optional<std::vector<dbx::Entry>> matches = resultOf(reply, &dbx::decodeSearch);
        MetadataList records;
        OptionalError error;
        if (matches) {
            for (const dbx::Entry& e : *matches)
                if (BHMetadataPtr m = me->convertMetadata(e)) records.push_back(std::move(m));
        } else {
            error = requestError(-5004, reply);
        }
        // Success and failure share one callback: on failure the records are empty and the error
        // is set, and a search without matches gives empty records and no error.
        me->notifyDelegate(WrapperCallback::DidLoadSearchWithContents,
                           [&](WrapperPorxyDelegate& d) { d.didLoadSearchWithContents(records, 1, error); });
    });
}

// ---- Download

void DropboxWrapper::startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) {
    if (!metadata || metadata->isDir) return;
    auto me = self();
    GCD::doInBackground([me, metadata, saveTo] {
        const std::optional<std::int64_t> size = metadata->fileSizeInBytes;
        const dbx::Reply reply = me->client_.content(
            "files/download", Json{{"path", metadata->path}}, {}, saveTo,
            [me, size](std::int64_t now, std::int64_t total, std::int64_t, std::int64_t) {
                if (me->cancelled()) return true;  // the request runs to its end; only reports stop
                // The size from the listing is preferred to the total reported by the transfer.
                // When neither is known and nothing has arrived, both numbers are 0 and no
                // progress is reported.
                const std::int64_t t = size ? *size : total;
                if (now > 0 || t > 0)
                    me->notifyDelegate(WrapperCallback::DownloadProgress, [&](WrapperPorxyDelegate& d) { d.downloadProgress(now, t); });
                return true;
            });
        if (reply.ok) {
            // Gives the local file the service's modification time before success is announced, so
            // whoever reacts to the result finds the time already set.
            if (metadata->timestamp) cloud::setModificationTime(saveTo, *metadata->timestamp);
            me->downloadResult_.set(true);
            me->notifyDelegate(WrapperCallback::DidDownloadFileAtPath,
                               [&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(saveTo, std::nullopt); });
        } else {
            me->downloadResult_.set(false);
            const Error e = requestError(-5002, reply);
            me->notifyDelegate(WrapperCallback::DidDownloadFileAtPath,
                               [&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(std::nullopt, e); });
        }
    });
}

bool DropboxWrapper::startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError&) {
    auto me = self();
    return downloadResult_.startAndWait(*this, true, [me, metadata, saveTo] { me->startDownload(metadata, saveTo); }).value_or(false);
}

// Reports through downloadResult_ alone, with no delegate call. That slot is shared with
// startDownload.
void DropboxWrapper::startDownloadThumbnail(const BHMetadataPtr& metadata) {
    if (!metadata) return;
    auto me = self();
    GCD::doInBackground([me, metadata] {
        const std::string folder = FileService::cachePathForMetadata(metadata, me->serverInfo());
        const std::optional<std::string> name = FileService::previewImageName(FileService::kThumb, metadata->name);
        if (folder.empty() || !name) {
            // No request is sent in this case, so the slot has to be filled here; a caller in
            // startDownloadThumbnailSync is waiting on it.
            me->downloadResult_.set(false);
            return;
        }
        const Json arg{{"resource", Json{{".tag", "path"}, {"path", metadata->path}}},
                       {"format", "jpeg"},
                       {"size", "w128h128"}};
        const dbx::Reply reply = me->client_.content("files/get_thumbnail_v2", arg, {}, folder + "/" + *name);
        me->downloadResult_.set(reply.ok);
    });
}

// Names that are not images are turned down before a job is started, so they cost no request.
bool DropboxWrapper::startDownloadThumbnailSync(const BHMetadataPtr& metadata) {
    if (!metadata || !CommonUtils::isImage(metadata->name)) return false;
    auto me = self();
    return downloadResult_.startAndWait(*this, true, [me, metadata] { me->startDownloadThumbnail(metadata); }).value_or(false);
}

// ---- Upload

void DropboxWrapper::startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) {
    if (!serverFolder) return;
    auto local = std::make_shared<BHMetadata>();
    local->name = StringUtils::lastPathComponent(localPath);
    local->path = localPath;
    local->fileSizeInBytes = cloud::fileSize(localPath);
    // An unknown size counts as 0 and therefore takes the single-request route.
    const auto size = static_cast<std::uint64_t>(local->fileSizeInBytes.value_or(0));
    // kPartSize is 5242880 bytes: a file of 5242879 bytes goes up in one request, one of 5242880
    // uses a session. An update takes the single request whatever its size, because that route
    // writes with mode "overwrite" while the session commits with mode "add".
    if (size < static_cast<std::uint64_t>(kPartSize) || serverFolder->file_update)
        uploadSmallLocalFile(local, serverFolder);
    else
        uploadLargeLocalFile(local, serverFolder);
}

void DropboxWrapper::uploadSmallLocalFile(const BHMetadataPtr& local, const BHMetadataPtr& serverFolder) {
    auto me = self();
    const std::string target = cloud::joinPath(serverFolder->path, local->name);
    GCD::doInBackground([me, local, target] {
        const std::int64_t size = local->fileSizeInBytes.value_or(0);
        // The body stays empty and the file's path goes in as the last argument, so the client
        // takes the content from disk.
        const dbx::Reply reply = me->client_.content(
            "files/upload", Json{{"path", target}, {"mode", "overwrite"}}, {}, {},
            [me, size](std::int64_t, std::int64_t, std::int64_t sent, std::int64_t total) {
                const std::int64_t t = size > 0 ? total : size;
                if (!me->cancelled() && sent > 0)
                    me->notifyDelegate(WrapperCallback::UploadProgress, [&](WrapperPorxyDelegate& d) { d.uploadProgress(sent, t); });
                return true;
            },
            local->path);
        if (reply.ok) {
            me->notifyDelegate(WrapperCallback::DidUploadFileAtPath,
                               [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(local->path, std::nullopt); });
        } else {
            const Error e = requestError(-5003, reply);
            me->notifyDelegate(WrapperCallback::DidUploadFileAtPath,
                               [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, e); });
        }
    });
}

// Takes mutex_, so it must not be called with the lock held. Clearing the handle makes repeated
// calls harmless, and the lock keeps the file from being closed while a part is being read.
void DropboxWrapper::closeUploadFile() {
    std::lock_guard lock(mutex_);
    if (fileHandle_) std::fclose(fileHandle_);
    fileHandle_ = nullptr;
}

void DropboxWrapper::failUpload(const dbx::Reply& reply) {
    closeUploadFile();
    const Error e = requestError(-5003, reply);
    notifyDelegate(WrapperCallback::DidUploadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, e); });
}

// Creates a callback for one request. The sent count starts again at 0 with every part, so last
// turns it into increments that bytesUploaded_ sums over the session: counts of 100 and then 250
// add 100 and 150. Each request needs a fresh callback, or its first count would be compared with
// the previous part's last.
cloud::HttpProgress DropboxWrapper::sessionProgress() {
    auto me = self();
    auto last = std::make_shared<std::int64_t>(0);
    return [me, last](std::int64_t, std::int64_t, std::int64_t sent, std::int64_t) {
        const std::int64_t delta = sent - *last;
        *last = sent;
        if (delta <= 0) return true;
        std::int64_t done, total;
        {
            // Both totals are copied under the lock and reported after it is released, since a
            // delegate calling back into the wrapper could need the same mutex.
            std::lock_guard lock(me->mutex_);
            me->bytesUploaded_ += delta;
            done = me->bytesUploaded_;
            total = me->totalBytesExpectedToUploaded_;
        }
        if (!me->cancelled())
            me->notifyDelegate(WrapperCallback::UploadProgress, [&](WrapperPorxyDelegate& d) { d.uploadProgress(done, total); });
        return true;
    };
}

namespace {
// Up to one part of the open file.
std::string readPart(std::FILE* f) {
    std::string part(static_cast<std::size_t>(DropboxWrapper::kPartSize), '\0');
    const std::size_t n = f ? std::fread(part.data(), 1, part.size(), f) : 0;
    // Shrinks the buffer to the bytes really read. Callers rely on that size to advance the offset
    // and to recognise the last part, which is shorter than kPartSize.
    part.resize(n);
    return part;
}
}  // namespace

// Opens the session with the first part and leaves the rest to uploadNextChunk. A file of 12582912
// bytes goes up as 5242880 with start, 5242880 with append and 2097152 with finish. The members
// describe a single session, so starting another upload here replaces their contents.
void DropboxWrapper::uploadLargeLocalFile(const BHMetadataPtr& local, const BHMetadataPtr& serverFolder) {
    auto me = self();
    const std::string target = cloud::joinPath(serverFolder->path, local->name);
    GCD::doInBackground([me, local, target] {
        std::string part;
        {
            std::lock_guard lock(me->mutex_);
            // Closed directly and not through closeUploadFile, which would lock mutex_ a second
            // time and deadlock.
            if (me->fileHandle_) std::fclose(me->fileHandle_);
            me->uploadFilePath_ = target;
            me->totalBytesExpectedToUploaded_ = local->fileSizeInBytes.value_or(0);
            me->offset_ = 0;
            me->bytesUploaded_ = 0;
            me->sessionId_.clear();
            me->fileHandle_ = std::fopen(local->path.c_str(), "rb");
            part = readPart(me->fileHandle_);
        }
        const dbx::Reply reply =
            me->client_.content("files/upload_session/start", Json{{"close", false}}, part, {}, me->sessionProgress());
        const std::optional<std::string> id = resultOf(reply, &dbx::decodeSessionId);
        if (!id || me->cancelled()) {
            me->failUpload(reply);  // reports nothing once cancelled
            return;
        }
        {
            std::lock_guard lock(me->mutex_);
            // The offset moves only after the service has accepted the part, because it must equal
            // the number of bytes the session already holds.
            me->offset_ += static_cast<std::int64_t>(part.size());
            me->sessionId_ = *id;
        }
        me->uploadNextChunk();
    });
}

// Sends one part per job and queues itself again, so the call stack does not grow with the file.
// The position in the open file carries over between jobs, and offset_ has to keep step with it.
void DropboxWrapper::uploadNextChunk() {
    auto me = self();
    GCD::doInBackground([me] {
        std::string part, id, path;
        std::int64_t offset;
        {
            std::lock_guard lock(me->mutex_);
            part = readPart(me->fileHandle_);
            id = me->sessionId_;
            offset = me->offset_;
            path = me->uploadFilePath_;
        }
        const Json cursor{{"session_id", id}, {"offset", offset}};
        // A full part may be followed by more, so it is appended. A file of exactly 10485760 bytes
        // is used up by start and one append; the next read gives 0 bytes and the session is
        // finished with an empty part.
        if (static_cast<std::int64_t>(part.size()) >= kPartSize) {
            const dbx::Reply reply = me->client_.content("files/upload_session/append_v2", Json{{"cursor", cursor}}, part,
                                                         {}, me->sessionProgress());
            if (!reply.ok || me->cancelled()) {
                me->failUpload(reply);
                return;
            }
            {
                std::lock_guard lock(me->mutex_);
                me->offset_ += static_cast<std::int64_t>(part.size());
            }
            me->uploadNextChunk();
            return;
        }
        // The target path is sent only now: the session has no name until it is committed. Mode
        // "add" does not overwrite a different file already at that path.
        const Json arg{{"cursor", cursor}, {"commit", Json{{"path", path}, {"mode", "add"}}}};
        const dbx::Reply reply = me->client_.content("files/upload_session/finish", arg, part, {}, me->sessionProgress());
        me->closeUploadFile();
        if (reply.ok) {
            me->notifyDelegate(WrapperCallback::DidUploadFileAtPath,
                               [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(path, std::nullopt); });
        } else {
            const Error e = requestError(-5003, reply);
            me->notifyDelegate(WrapperCallback::DidUploadFileAtPath,
                               [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, e); });
        }
    });
}

// ---- File management

void DropboxWrapper::createFolder(const BHMetadataPtr& folder) {
    if (!folder) return;
    auto me = self();
    GCD::doInBackground([me, folder] {
        // With autorename the service picks another name when the path is taken, where it would
        // otherwise answer with a conflict.
        const dbx::Reply reply = me->client_.rpc("files/create_folder_v2", Json{{"path", folder->path}, {"autorename", true}});
        me->createFolderResult_.set(reply.ok);
        if (reply.ok) {
            me->notifyDelegate(WrapperCallback::DidCreateFolder,
                               [&](WrapperPorxyDelegate& d) { d.didCreateFolder(folder->path, std::nullopt); });
        } else {
            const Error e = requestError(-5005, reply);
            me->notifyDelegate(WrapperCallback::DidCreateFolder, [&](WrapperPorxyDelegate& d) { d.didCreateFolder(std::nullopt, e); });
        }
    });
}

bool DropboxWrapper::createFolderSync(const BHMetadataPtr& folder, OptionalError&) {
    auto me = self();
    return createFolderResult_.startAndWait(*this, true, [me, folder] { me->createFolder(folder); }).value_or(false);
}

void DropboxWrapper::deleteWithMetadata(const MetadataList& items) {
    // Cached copies are removed before the request is sent, so they are gone even if the deletion
    // fails later.
    const auto info = serverInfo();
    for (const BHMetadataPtr& m : items)
        if (m) FileService::removeCacheFileMeta(m, info);
    Json entries = Json::array();
    for (const BHMetadataPtr& m : items)
        if (m) entries.push_back(Json{{"path", m->path}});
    auto me = self();
    GCD::doInBackground([me, items, entries] {
        dbx::Reply reply = me->client_.rpc("files/delete_batch", Json{{"entries", entries}});
        std::optional<dbx::BatchState> state = resultOf(reply, &dbx::decodeBatch);
        // An accepted batch is not a deleted one: wait for the job to end and report its outcome.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_checkTotalMs.load());
        // The job id is kept from the first answer, because the answers to the checks are not
        // relied on to repeat it.
        std::string job = state ? state->asyncJobId : std::string();
        // Polling goes on while the batch is pending and ends early when a check fails or cannot
        // be read, as state is then none. The deadline is tested before the sleep, so the wait can
        // exceed the limit by one interval and one request.
        while (state && (state->tag == "async_job_id" || state->tag == "in_progress") && !job.empty() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(g_checkIntervalMs.load()));
            reply = me->client_.rpc("files/delete_batch/check", Json{{"async_job_id", job}});
            state = resultOf(reply, &dbx::decodeBatch);
        }
        OptionalError error;
        if (!state) {
            error = requestError(-5009, reply);
        } else if (state->tag != "complete") {
            // A tag other than "failed" here means the job was still pending when polling ended;
            // the service may yet complete it.
            error = ErrorUtils::errorWithDescription(
                std::string(state->tag == "failed" ? "The deletion failed." : "The deletion did not finish in time."), -5009);
        } else if (state->firstFailure) {
            // A complete batch can still contain entries that failed. One is enough to report the
            // whole deletion as an error, even though other items may be gone.
            error = ErrorUtils::errorWithDescription(*state->firstFailure, -5009);
        }
        if (error)
            me->notifyDelegate(WrapperCallback::DidDeletePath, [&](WrapperPorxyDelegate& d) { d.didDeletePath(std::nullopt, error); });
        else
            me->notifyDelegate(WrapperCallback::DidDeletePath, [&](WrapperPorxyDelegate& d) { d.didDeletePath(items, std::nullopt); });
    });
}

void DropboxWrapper::copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    if (!src || !dest) return;
    auto me = self();
    GCD::doInBackground([me, src, dest] {
        // The destination is a folder, so the source's name is appended to form the full target
        // path that the service expects.
        const Json arg{{"from_path", src->path}, {"to_path", cloud::joinPath(dest->path, src->name)},
                       {"allow_shared_folder", true}, {"autorename", true}};
        const dbx::Reply reply = me->client_.rpc("files/copy_v2", arg);
        if (reply.ok) {
            me->notifyDelegate(WrapperCallback::DidCopyFrom, [&](WrapperPorxyDelegate& d) { d.didCopyFrom(src, dest, std::nullopt); });
        } else {
            const Error e = requestError(-5008, reply);
            me->notifyDelegate(WrapperCallback::DidCopyFrom, [&](WrapperPorxyDelegate& d) { d.didCopyFrom(nullptr, nullptr, e); });
        }
    });
}

void DropboxWrapper::moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    if (!src || !dest) return;
    auto me = self();
    GCD::doInBackground([me, src, dest] {
        const Json arg{{"from_path", src->path}, {"to_path", cloud::joinPath(dest->path, src->name)},
                       {"allow_shared_folder", true}, {"autorename", true}};
        const dbx::Reply reply = me->client_.rpc("files/move_v2", arg);
        if (reply.ok) {
            // The cache follows the move after the callback, and only if notifyDelegate returned
            // true; a failed move leaves the cached file where it was.
            if (me->notifyDelegate(WrapperCallback::DidMoveFrom, [&](WrapperPorxyDelegate& d) { d.didMoveFrom(src, dest, std::nullopt); }))
                FileService::moveCacheFileFrom(src, dest, me->serverInfo());
        } else {
            const Error e = requestError(-5007, reply);
            me->notifyDelegate(WrapperCallback::DidMoveFrom, [&](WrapperPorxyDelegate& d) { d.didMoveFrom(nullptr, nullptr, e); });
        }
    });
}

// Uses the move route, but with a complete target path in to. Without autorename a taken name
// makes the request fail, unlike in moveFrom.
void DropboxWrapper::renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) {
    if (!from || !to) return;
    auto me = self();
    GCD::doInBackground([me, from, to] {
        const dbx::Reply reply = me->client_.rpc("files/move_v2", Json{{"from_path", from->path}, {"to_path", to->path}});
        if (reply.ok) {
            if (me->notifyDelegate(WrapperCallback::DidRenameFrom, [&](WrapperPorxyDelegate& d) { d.didRenameFrom(from, to, std::nullopt); }))
                FileService::renameCacheFileFrom(from, to, me->serverInfo());
        } else {
            const Error e = requestError(-5006, reply);
            me->notifyDelegate(WrapperCallback::DidRenameFrom, [&](WrapperPorxyDelegate& d) { d.didRenameFrom(nullptr, nullptr, e); });
        }
    });
}

void DropboxWrapper::loadStreamableURLForFile(const BHMetadataPtr& file) {
    if (!file) return;
    auto me = self();
    GCD::doInBackground([me, file] {
        const dbx::Reply reply = me->client_.rpc("files/get_temporary_link", Json{{"path", file->path}});
        const std::optional<std::string> link = resultOf(reply, &dbx::decodeTemporaryLink);
        // The link is tested and not reply.ok, so an answer without a readable link is also
        // reported as an error, with code -5010.
        if (link) {
            me->notifyDelegate(WrapperCallback::DidLoadStreamableURL,
                               [&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(*link, file->path, std::nullopt); });
        } else {
            const Error e = requestError(-5010, reply);
            me->notifyDelegate(WrapperCallback::DidLoadStreamableURL,
                               [&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(std::nullopt, std::nullopt, e); });
        }
    });
}

}  // namespace bh
