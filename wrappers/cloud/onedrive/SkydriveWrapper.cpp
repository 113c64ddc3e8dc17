/*
 * Drives a OneDrive account through Microsoft Graph: browser sign-in, listing, transfers and item
 * changes. The usual path is that the calling thread queues a background job, the job takes a
 * client from the current session and sends the request, and report() hands the outcome to the
 * delegate on the main queue. The Sync methods start their asynchronous counterpart and wait on a
 * ResultSlot that it fills. mutex_ guards session_ and dirContents_ and is not held during a
 * request. A session has to exist first, either loaded by the constructor or installed by signIn.
 */
#include "wrappers/cloud/onedrive/SkydriveWrapper.hpp"

#include <cstdio>
#include <filesystem>

#include "core/CommonUtils.hpp"
#include "core/FileService.hpp"
#include "core/GCD.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "core/WrapperRules.hpp"
#include "platform/log/Log.hpp"

namespace bh {

using cloud::Json;
namespace od = cloud::onedrive;

namespace {

std::string api() { return cloud::CloudEndpoints::current(cloud::Service::OneDrive).api; }
std::string esc(const std::string& s) { return cloud::CloudHttp::escape(s); }
// Callers append what they want of the item, such as /children, /content or /copy. The id is
// escaped so that it stays a single path segment.
std::string item(const std::string& id) { return api() + "/me/drive/items/" + esc(id); }

// A file beside the target that becomes the target in one rename.
std::string partFileFor(const std::string& target) { return target + ".part-" + cloud::randomHex(6); }

bool replaceWith(const std::string& part, const std::string& target) {
    std::error_code ec;
    std::filesystem::rename(part, target, ec);
    if (ec) std::filesystem::remove(part, ec);
    return !ec;
}

}  // namespace

SkydriveWrapper::SkydriveWrapper(std::shared_ptr<ServerInfo> serverInfo) : BaseWrapper(std::move(serverInfo)) {
    const auto info = this->serverInfo();
    // Without an account id there is no item name to load from. The wrapper then starts without a
    // session, and hasClient() is false until signIn installs one.
    if (!info || info->serverID().empty()) return;
    auto s = std::make_shared<cloud::TokenSession>(cloud::Service::OneDrive, signInItemName(info->serverID()));
    // A session is kept only when its tokens could be loaded, so a non-null session_ means that
    // tokens were there at that time.
    if (s->load()) session_ = s;
}

SkydriveWrapper::~SkydriveWrapper() = default;

std::shared_ptr<SkydriveWrapper> SkydriveWrapper::self() {
    // Needs an object already owned by a shared_ptr, otherwise shared_from_this() throws; so it
    // cannot be used in the constructor. Jobs capture the result to keep the wrapper alive until
    // they and their reports are done.
    return std::static_pointer_cast<SkydriveWrapper>(shared_from_this());
}

BHMetadataPtr SkydriveWrapper::rootFolder() { return WrapperRules::skydriveRootFolder(); }
std::string SkydriveWrapper::genFileNameWithMetadata(BHMetadata& m) { return WrapperRules::genFileNameWithMetadata(m); }
std::string SkydriveWrapper::signInItemName(const std::string& accountId) { return "OneDriveSignIn_" + accountId; }

bool SkydriveWrapper::hasClient() const {
    std::lock_guard lock(mutex_);
    return session_ != nullptr;
}

std::optional<cloud::ApiClient> SkydriveWrapper::client() const {
    // The lock covers only the reading of session_. Callers go on with the returned client after
    // it is released, so a slow request does not block signOut or another job.
    std::lock_guard lock(mutex_);
    if (!session_) return std::nullopt;
    return cloud::ApiClient(cloud::Service::OneDrive, session_, od::kClientErrorDomain);
}

void SkydriveWrapper::report(std::function<void()> task) { GCD::doInForeground(std::move(task)); }

BHMetadataPtr SkydriveWrapper::recordOf(const od::DriveItem& i) const {
    auto m = std::make_shared<BHMetadata>();
    m->name = i.name;
    // Both fields carry the item id, not a readable path, because requests are built from the id.
    // The visible name is in name alone.
    m->identifier = m->path = i.id;
    m->isDir = i.folder;
    m->timestamp = i.lastModified;
    m->fileSizeInBytes = i.size;
    m->fileExtension = StringUtils::pathExtension(i.name);
    m->protocolType = 4;
    if (const auto info = serverInfo()) m->serverID = info->serverID();
    return m;
}

// ---- Sign in and out

void SkydriveWrapper::signIn(const std::shared_ptr<void>&) {
    auto me = self();
    GCD::doInBackground([me] {
        std::string why;
        const std::optional<cloud::TokenSet> tokens = cloud::runBrowserSignIn(cloud::Service::OneDrive, why);
        if (!tokens) {
            platform::log::system("OneDrive sign-in: " + why);
            return;
        }
        // The account id is known only once /me/drive has answered, so this first session has no
        // item named after the account yet. requestUserAccount replaces it with one that has.
        auto s = std::make_shared<cloud::TokenSession>(cloud::Service::OneDrive, std::string());
        s->setTokens(*tokens);
        {
            std::lock_guard lock(me->mutex_);
            me->session_ = s;
        }
        // Has to come after session_ is set: requestUserAccount gets its client from there and
        // returns at once without one.
        me->requestUserAccount();
    });
}

void SkydriveWrapper::requestUserAccount() {
    const std::optional<cloud::ApiClient> c = client();
    if (!c) return;
    const cloud::ApiReply r = c->call("GET", api() + "/me/drive");
    const std::optional<od::DriveOwner> owner = r.ok ? od::decodeDrive(r.body) : std::nullopt;
    if (!owner) return;
    // The sign-in is kept under the account id, the connection's identifier.
    const std::optional<cloud::TokenSet> tokens = c->session()->tokens();
    // For a user id "abc" the item is "OneDriveSignIn_abc", the same name the constructor builds
    // from serverID "abc" when the saved connection is opened again.
    auto kept = std::make_shared<cloud::TokenSession>(cloud::Service::OneDrive, signInItemName(owner->userId));
    // Returning here when the tokens cannot be stored keeps a connection from being saved without
    // the sign-in it would need at the next start. The session from signIn stays in place in that
    // case.
    if (!tokens || !kept->setTokens(*tokens)) return;
    {
        std::lock_guard lock(mutex_);
        session_ = kept;
    }
    auto info = std::make_shared<ServerInfo>();
    info->setServerID(owner->userId);
    info->setProtocolType(4);
    info->setDisplayName(CommonUtils::isEmptyString(owner->displayName) ? std::string("OneDrive") : owner->displayName);
    cloud::saveSignedInConnection(info);
}

void SkydriveWrapper::signOut() {
    std::shared_ptr<cloud::TokenSession> s;
    {
        std::lock_guard lock(mutex_);
        // The session is taken out under the lock and cleared after it, so the mutex is not held
        // while clear() runs. A second signOut finds a null pointer and does nothing.
        s.swap(session_);
    }
    if (s) s->clear();
}

// ---- Listing

void SkydriveWrapper::contentsOfDirectoryAtPath(const BHMetadataPtr& folder) {
    {
        std::lock_guard lock(mutex_);
        // Drops the entries of the previous listing before anything else can fail, so they are not
        // mistaken for the content of this folder.
        dirContents_.clear();
    }
    if (!hasClient()) {
        // This failure is known before a job is queued, so both the slot and the delegate are
        // served on the calling thread and not through report(). The slot is set so that a waiting
        // contentsOfDirectoryAtPathSync gets its result.
        listDirResult_.set(false);
        const Error e{"OneDrive", 1010, std::string("Cannot initialize OneDrive connection."), {}};
        notifyDelegate(WrapperCallback::DidListDirectory, [&](WrapperPorxyDelegate& d) { d.didListDirectory(MetadataList{}, e); });
        return;
    }
    // Graph accepts "root" in place of an id, so a null folder lists the top of the drive through
    // /me/drive/items/root/children.
    const std::string id = folder ? folder->identifier : std::string("root");
    auto me = self();
    GCD::doInBackground([me, id] { me->loadChildren(item(id) + "/children", std::make_shared<MetadataList>()); });
}

// Loads one page and calls itself for the next, passing the same vector along. With pages of 200
// and 50 entries, contents grows to 200 and then 250, and finishList runs once, after the second
// page. An error on a later page also ends in finishList, with the entries gathered so far.
void SkydriveWrapper::loadChildren(const std::string& url, std::shared_ptr<MetadataList> contents) {
    const std::optional<cloud::ApiClient> c = client();
    if (!c) return;
    const cloud::ApiReply r = c->call("GET", url);
    // A cancelled listing ends here, with neither finishList nor a further page request.
    if (cancelled()) return;
    if (!r.ok) {
        finishList(contents, r.error);
        return;
    }
    const std::optional<od::ChildrenPage> page = od::decodeChildren(r.body);
    if (!page) {
        finishList(contents, c->error(r.status, "Unreadable answer"));
        return;
    }
    for (const od::DriveItem& i : page->items) contents->push_back(recordOf(i));
    {
        std::lock_guard lock(mutex_);
        // contents belongs to this listing alone; only the copy into the shared member needs the
        // lock. It is renewed after each page and so holds everything loaded so far.
        dirContents_ = *contents;
    }
    if (page->nextLink.empty()) {
        finishList(contents, std::nullopt);
        return;
    }
    // A next page elsewhere than the API host would get neither the token nor our trust.
    if (cloud::originOf(page->nextLink) != cloud::originOf(api())) {
        finishList(contents, c->error(-1, "Refused next page address"));
        return;
    }
    // nextLink is a complete address with its own query, so it is requested as it stands.
    loadChildren(page->nextLink, contents);
}

void SkydriveWrapper::finishList(const std::shared_ptr<MetadataList>& contents, const OptionalError& error) {
    auto me = self();
    report([me, contents, error] {
        // The slot is filled before the delegate is told, so a waiting caller does not depend on
        // how long the delegate takes.
        me->listDirResult_.set(!error.has_value());
        me->notifyDelegate(WrapperCallback::DidListDirectory, [&](WrapperPorxyDelegate& d) { d.didListDirectory(*contents, error); });
    });
}

std::optional<MetadataList> SkydriveWrapper::contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError&) {
    auto me = self();
    if (!listDirResult_.startAndWait(*this, false, [me, folder] { me->contentsOfDirectoryAtPath(folder); })) return std::nullopt;
    // The list was written by a background job, hence the lock; the copy for the caller is made
    // while it is still held.
    std::lock_guard lock(mutex_);
    return dirContents_;
}

// ---- Transfers

void SkydriveWrapper::startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) {
    if (!metadata) return;
    // Reset on the calling thread, before the job is queued. Inside the job it could wipe out a
    // cancelDownload that came between the start and the first byte.
    stopDownload_.store(false);
    auto me = self();
    GCD::doInBackground([me, metadata, saveTo] {
        const std::optional<cloud::ApiClient> c = me->client();
        if (!c) return;
        cloud::ApiCall call;
        call.url = item(metadata->identifier) + "/content";
        // The body goes to a part file, so an existing saveTo keeps its old content while the
        // transfer runs and when it fails.
        call.downloadFile = partFileFor(saveTo);
        // Returning false stops the transfer. Progress is passed on only when the total size is
        // known, since the delegate gets it as the second number.
        call.progress = [me](std::int64_t now, std::int64_t total, std::int64_t, std::int64_t) {
            if (me->stopDownload_.load()) return false;
            if (!me->cancelled() && total > 0)
                me->report([me, now, total] {
                    me->notifyDelegate(WrapperCallback::DownloadProgress, [&](WrapperPorxyDelegate& d) { d.downloadProgress(now, total); });
                });
            return true;
        };
        // The content answer redirects to a pre-authenticated address on another host; the
        // token stays behind.
        const cloud::ApiReply r = c->call(call);
        // Checked before r.ok, because a transfer stopped by cancelDownload also comes back as
        // failed and would otherwise be reported as an error. Only the part file is cleaned up.
        if (me->cancelled()) {
            std::error_code ec;
            std::filesystem::remove(call.downloadFile, ec);
            return;
        }
        if (!r.ok) {
            std::error_code ec;
            std::filesystem::remove(call.downloadFile, ec);
            const Error e = r.error;
            me->report([me, e] {
                me->downloadResult_.set(false);
                me->notifyDelegate(WrapperCallback::DidDownloadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(std::nullopt, e); });
            });
            return;
        }
        replaceWith(call.downloadFile, saveTo);
        // Gives the local file the server's modification time. Records without a timestamp, which
        // recordOf makes when the answer had none, leave the local time alone.
        if (metadata->timestamp && std::filesystem::exists(saveTo)) cloud::setModificationTime(saveTo, *metadata->timestamp);
        me->report([me, saveTo] {
            me->downloadResult_.set(true);
            me->notifyDelegate(WrapperCallback::DidDownloadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(saveTo, std::nullopt); });
        });
    });
}

bool SkydriveWrapper::startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError&) {
    auto me = self();
    // An empty result, meaning that the wait ended without a value, counts as a failed download.
    return downloadResult_.startAndWait(*this, true, [me, metadata, saveTo] { me->startDownload(metadata, saveTo); }).value_or(false);
}

void SkydriveWrapper::startDownloadThumbnail(const BHMetadataPtr& metadata) {
    if (!metadata) return;
    auto me = self();
    GCD::doInBackground([me, metadata] {
        const std::optional<cloud::ApiClient> c = me->client();
        const std::string folder = FileService::cachePathForMetadata(metadata, me->serverInfo());
        // The id is part of the name because two folders can hold files of the same name:
        // "photo.jpg" with ids 1A and 2B gives "1A_photo.jpg" and "2B_photo.jpg".
        const std::optional<std::string> name =
            FileService::previewImageName(FileService::kThumb, metadata->identifier + "_" + metadata->name);
        // The missing client is tested here along with the other conditions, so that the slot is
        // set in this case too and startDownloadThumbnailSync is released.
        if (!c || folder.empty() || !name) {
            me->downloadResult_.set(false);
            return;
        }
        const std::string target = folder + "/" + *name;
        cloud::ApiCall call;
        // Asks for the medium size of the item's first thumbnail set.
        call.url = item(metadata->identifier) + "/thumbnails/0/medium/content";
        call.downloadFile = partFileFor(target);
        const cloud::ApiReply r = c->call(call);
        if (r.ok) {
            replaceWith(call.downloadFile, target);
        } else {
            std::error_code ec;
            std::filesystem::remove(call.downloadFile, ec);
        }
        // The slot is the only report of a thumbnail; the delegate is not called.
        me->downloadResult_.set(r.ok);
    });
}

bool SkydriveWrapper::startDownloadThumbnailSync(const BHMetadataPtr& metadata) {
    auto me = self();
    return downloadResult_.startAndWait(*this, true, [me, metadata] { me->startDownloadThumbnail(metadata); }).value_or(false);
}

cloud::ApiReply SkydriveWrapper::uploadInSession(const cloud::ApiClient& c, const std::string& parent,
                                                 const std::string& name, const std::string& localPath,
                                                 std::int64_t size) {
    // The new file is addressed by its name below the parent id, in the form
    // items/{parent}:/{name}:, since it has no id of its own yet.
    cloud::ApiReply r = c.call("POST", item(parent) + ":/" + esc(name) + ":/createUploadSession",
                               Json::object());
    if (!r.ok) return r;
    const std::optional<std::string> uploadUrl = od::decodeUploadUrl(r.body);
    if (!uploadUrl) {
        // r itself is ok at this point, so returning it would pass for a finished upload. A
        // separate reply carries the error.
        cloud::ApiReply failed;
        failed.status = r.status;
        failed.error = c.error(r.status, "No upload address");
        return failed;
    }
    auto me = self();
    // Sends the file in consecutive slices. A size of 25000000 gives bytes 0-10485759,
    // 10485760-20971519 and 20971520-24999999, the last one 4028480 bytes long. The caller comes
    // here only above kSimpleUploadLimit, so the loop runs at least once and the reply returned is
    // that of the last slice.
    for (std::int64_t offset = 0; offset < size;) {
        const std::int64_t length = std::min(kUploadChunk, size - offset);
        cloud::ApiCall put;
        put.method = "PUT";
        put.url = *uploadUrl;
        put.uploadFile = localPath;
        put.uploadOffset = offset;
        put.uploadLength = length;
        put.anonymous = true;  // the upload address carries its own authorization
        // The end of a Content-Range is inclusive, hence the minus one.
        put.headers = {"Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" +
                       std::to_string(size)};
        put.progress = [me, offset, size](std::int64_t, std::int64_t, std::int64_t sent, std::int64_t) {
            if (me->stopUpload_.load()) return false;
            // sent counts within the current slice; adding the offset gives progress over the
            // whole file. With 1000000 bytes of the second slice sent, the delegate sees 11485760.
            const std::int64_t done = offset + sent;
            if (!me->cancelled())
                me->report([me, done, size] {
                    me->notifyDelegate(WrapperCallback::UploadProgress, [&](WrapperPorxyDelegate& d) { d.uploadProgress(done, size); });
                });
            return true;
        };
        r = c.call(put);
        // The first failed slice ends the upload, because a later one would leave a gap.
        if (!r.ok) return r;
        offset += length;
    }
    return r;
}

void SkydriveWrapper::startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) {
    if (!serverFolder) return;
    // Local names may be URL-escaped: "My%20File.txt" is uploaded as "My File.txt". A name that
    // cannot be unescaped is used as it is.
    const std::string name =
        StringUtils::stringByUnescapingFromURL(StringUtils::lastPathComponent(localPath)).value_or(StringUtils::lastPathComponent(localPath));
    stopUpload_.store(false);
    auto me = self();
    GCD::doInBackground([me, localPath, serverFolder, name] {
        const std::optional<cloud::ApiClient> c = me->client();
        if (!c) return;
        cloud::ApiReply r;
        const std::optional<std::int64_t> size = cloud::fileSize(localPath);
        // Tested on the unescaped name, since a slash may appear only then. The dot names would
        // stand for a folder step in the address, not for a new file.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
            // "%2F" in a local name must not become a path on the server.
            r.error = c->error(-1, "Invalid file name");
        } else if (!size) {
            r.error = c->error(-1, "Cannot read the local file");
        } else if (*size <= kSimpleUploadLimit) {
            // The limit is inclusive: 4194304 bytes still go in one PUT, one byte more opens a
            // session. Empty files must take this way, as the slice loop would send nothing for
            // them.
            cloud::ApiCall put;
            put.method = "PUT";
            put.url = item(serverFolder->identifier) + ":/" + esc(name) + ":/content";
            put.uploadFile = localPath;
            put.headers = {"Content-Type: application/octet-stream"};
            put.progress = [me](std::int64_t, std::int64_t, std::int64_t sent, std::int64_t total) {
                if (me->stopUpload_.load()) return false;
                if (!me->cancelled() && total > 0)
                    me->report([me, sent, total] {
                        me->notifyDelegate(WrapperCallback::UploadProgress, [&](WrapperPorxyDelegate& d) { d.uploadProgress(sent, total); });
                    });
                return true;
            };
            r = c->call(put);
        } else {
            r = me->uploadInSession(*c, serverFolder->identifier, name, localPath, *size);
        }
        const OptionalError error = r.ok ? OptionalError() : OptionalError(r.error);
        me->report([me, error, localPath] {
            if (error)
                me->notifyDelegate(WrapperCallback::DidUploadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, error); });
            else
                me->notifyDelegate(WrapperCallback::DidUploadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(localPath, std::nullopt); });
        });
    });
}

// ---- Changes

void SkydriveWrapper::createFolder(const BHMetadataPtr& folder) {
    if (!folder) return;
    // What remains of the path is used as the parent's item id, so the record of a new folder
    // needs a path made of the parent id and the name: "1A/Photos" creates the folder in item 1A.
    const std::string parent = StringUtils::stringByDeletingLastPathComponentDirectly(folder->path);
    auto me = self();
    GCD::doInBackground([me, folder, parent] {
        const std::optional<cloud::ApiClient> c = me->client();
        if (!c) return;
        // With "rename" the service picks another name when this one is taken, so the created
        // folder may not be called folder->name. The id in the answer is what identifies it.
        const cloud::ApiReply r = c->call("POST", item(parent) + "/children",
                                          Json{{"name", folder->name}, {"folder", Json::object()},
                                               {"@microsoft.graph.conflictBehavior", "rename"}});
        const std::optional<od::DriveItem> created = r.ok ? od::decodeItemAnswer(r.body) : std::nullopt;
        // There are two kinds of failure: the request failed and brings its own error, or it
        // succeeded but its answer holds no usable id and an error is made here.
        const OptionalError error = created ? OptionalError() : OptionalError(r.ok ? c->error(r.status, "Unreadable answer") : r.error);
        const std::string id = created ? created->id : std::string();
        me->report([me, error, id] {
            if (error) {
                // The slot holds a string, so failure is passed as a marker value that
                // createFolderSync compares with.
                me->createdFolderID_.set(kInvalidFolderId);
                me->notifyDelegate(WrapperCallback::DidCreateFolder, [&](WrapperPorxyDelegate& d) { d.didCreateFolder(std::nullopt, error); });
            } else {
                me->createdFolderID_.set(id);
                me->notifyDelegate(WrapperCallback::DidCreateFolder, [&](WrapperPorxyDelegate& d) { d.didCreateFolder(id, std::nullopt); });
            }
        });
    });
}

bool SkydriveWrapper::createFolderSync(const BHMetadataPtr& folder, OptionalError&) {
    auto me = self();
    const std::optional<std::string> id = createdFolderID_.startAndWait(*this, true, [me, folder] { me->createFolder(folder); });
    if (!id || *id == kInvalidFolderId) return false;
    // The caller's record now points to the new folder by id, like the records of a listing. On
    // failure it is left unchanged.
    folder->path = folder->identifier = *id;
    return true;
}

void SkydriveWrapper::deleteWithMetadata(const MetadataList& items) {
    auto me = self();
    for (const BHMetadataPtr& m : items) {
        if (!m) continue;
        const std::string id = m->identifier;
        // Each item gets its own job and its own callback. Deleting three items gives three
        // didDeletePath calls, in no fixed order, each with the whole list but with the error of
        // its single request.
        GCD::doInBackground([me, items, id] {
            const std::optional<cloud::ApiClient> c = me->client();
            if (!c) return;
            const cloud::ApiReply r = c->call("DELETE", item(id));
            const OptionalError error = r.ok ? OptionalError() : OptionalError(r.error);
            me->report([me, items, error] {
                me->notifyDelegate(WrapperCallback::DidDeletePath, [&](WrapperPorxyDelegate& d) { d.didDeletePath(items, error); });
            });
        });
    }
}

void SkydriveWrapper::changeItem(const BHMetadataPtr& src, const BHMetadataPtr& dest, const std::string& method,
                                 const std::string& url, const Json& body, PairCallback callback) {
    if (!src || !dest) return;
    auto me = self();
    GCD::doInBackground([me, src, dest, method, url, body, callback] {
        const std::optional<cloud::ApiClient> c = me->client();
        if (!c) return;
        const cloud::ApiReply r = c->call(method, url, body);
        me->report([me, src, dest, r, callback] {
            // The kind is derived from the member pointer. Whatever is neither copy nor move is
            // taken for a rename, so another operation passed through here needs its own branch.
            const WrapperCallback kind = callback == &WrapperPorxyDelegate::didCopyFrom   ? WrapperCallback::DidCopyFrom
                                         : callback == &WrapperPorxyDelegate::didMoveFrom ? WrapperCallback::DidMoveFrom
                                                                                          : WrapperCallback::DidRenameFrom;
            me->notifyDelegate(kind, [&](WrapperPorxyDelegate& d) {
                // On failure both records are null and only the error is set.
                if (r.ok)
                    (d.*callback)(src, dest, std::nullopt);
                else
                    (d.*callback)(nullptr, nullptr, r.error);
            });
        });
    });
}

void SkydriveWrapper::copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    // changeItem tests for null as well, but the arguments below already dereference both records.
    if (!src || !dest) return;
    // 202 with a monitor address: the copy is accepted and runs on the service.
    changeItem(src, dest, "POST", item(src->identifier) + "/copy",
               Json{{"parentReference", Json{{"id", dest->identifier}}}, {"name", src->name}}, &WrapperPorxyDelegate::didCopyFrom);
}

void SkydriveWrapper::moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    if (!src || !dest) return;
    // PATCH changes only the fields it is sent: a new parent moves the item and leaves its name as
    // it was.
    changeItem(src, dest, "PATCH", item(src->identifier), Json{{"parentReference", Json{{"id", dest->identifier}}}},
               &WrapperPorxyDelegate::didMoveFrom);
}

void SkydriveWrapper::renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) {
    if (!from || !to) return;
    // Only the name of the target record is used; the item stays in its folder and keeps its id.
    changeItem(from, to, "PATCH", item(from->identifier), Json{{"name", to->name}}, &WrapperPorxyDelegate::didRenameFrom);
}

void SkydriveWrapper::loadStreamableURLForFile(const BHMetadataPtr& file) {
    const std::optional<cloud::ApiClient> c = client();
    // The token is fetched just to learn whether there is one; it is not handed to the delegate.
    // Both outcomes are reported on the calling thread.
    const std::string token = c ? c->session()->accessToken() : std::string();
    if (!file || !c || token.empty() || file->identifier.empty()) {
        const Error e{"OneDrive", 1030, std::string("Invalid Access Token"), {}};
        notifyDelegate(WrapperCallback::DidLoadStreamableURL,
                       [&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(std::nullopt, std::nullopt, e); });
        return;
    }
    // No credential in the address: whoever opens it sends the access token.
    const std::string url = item(file->identifier) + "/content";
    notifyDelegate(WrapperCallback::DidLoadStreamableURL,
                   [&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(url, file->path, std::nullopt); });
}

void SkydriveWrapper::cancelDownload() {
    // The flag is set before the stop: once the transfer ends because of stopDownload_, the job
    // has to find cancelled() true, or it would report the stop as an error.
    setCancelled(true);
    stopDownload_.store(true);
}

void SkydriveWrapper::cancelUpload() {
    setCancelled(true);
    stopUpload_.store(true);
}

}  // namespace bh
