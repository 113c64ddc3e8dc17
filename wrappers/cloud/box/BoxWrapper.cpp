/*
 * Runs the file operations of a Box connection and reports their outcome to the delegate. An
 * operation typically captures what it needs, makes a blocking call in a background task and posts
 * the result to the foreground, where the delegate is notified. The Sync forms start the same
 * operation through a ResultSlot and wait for the value it sets, so a path that leaves the slot
 * unset leaves them waiting. Signing in or out on one connection changes the tokens for all of
 * them, since they share one session.
 */
#include "wrappers/cloud/box/BoxWrapper.hpp"

#include <filesystem>

#include "core/CommonUtils.hpp"
#include "core/DeviceFacts.hpp"
#include "core/FileService.hpp"
#include "core/GCD.hpp"
#include "core/LocalizedUtils.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "core/WrapperRules.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"
#include "wrappers/cloud/SecretStore.hpp"

namespace bh {

using cloud::Json;
namespace bx = cloud::box;

namespace {

bx::Library& lib() { return bx::Library::shared(); }

// Keeps the shared session's tokens in the two items of the connection that signed in, so a
// rotated refresh token is saved before it is used.
bool persistTokens(const std::string& serverID, const cloud::TokenSet& t) {
    const std::optional<cloud::SecretStore> store = cloud::SecretStore::standard();
    // Without a store or a serverID there is no item to write to, which counts as not saved.
    if (!store || serverID.empty()) return false;
    bool ok = true;
    // save() stands before "&& ok" so that the access token is still written when saving the
    // refresh token failed. An empty token is skipped and leaves its stored item as it was.
    if (!t.refreshToken.empty()) ok = store->save(BoxWrapper::secretItemName(BoxWrapper::kAuthTokenKey, serverID), t.refreshToken) && ok;
    if (!t.accessToken.empty()) ok = store->save(BoxWrapper::secretItemName(BoxWrapper::kAccessTokenKey, serverID), t.accessToken) && ok;
    return ok;
}

}  // namespace

BoxWrapper::BoxWrapper(std::shared_ptr<ServerInfo> serverInfo) : BaseWrapper(std::move(serverInfo)) { setCancelled(false); }

BoxWrapper::~BoxWrapper() = default;

// The pointer captured by background tasks keeps the wrapper alive until its last report has run.
// A shared_ptr must already own the object, so this cannot be called from the constructor.
std::shared_ptr<BoxWrapper> BoxWrapper::self() { return std::static_pointer_cast<BoxWrapper>(shared_from_this()); }

void BoxWrapper::report(std::function<void()> task) { GCD::doInForeground(std::move(task)); }

BHMetadataPtr BoxWrapper::rootFolder() { return WrapperRules::boxRootFolder(); }
std::string BoxWrapper::genFileNameWithMetadata(BHMetadata& m) { return WrapperRules::genFileNameWithMetadata(m); }
std::string BoxWrapper::secretItemName(const char* key, const std::string& serverID) {
    return std::string(key) + "_" + serverID;
}

int BoxWrapper::thumbnailSize() {
    const double scale = DeviceFacts::current().screenScale;
    if (scale == 1) return 64;
    if (scale == 3) return 256;
    // Scale 2 ends here, as does any other value, such as 2.5.
    return 128;
}

BHMetadataPtr BoxWrapper::recordOf(const bx::Item& i) const {
    auto m = std::make_shared<BHMetadata>();
    // Whatever is not a folder becomes a file here, a web_link included, which is why the listing
    // and the search filter by type before they call this.
    m->isDir = i.type == "folder";
    // The id fills both fields, so the path of such a record is an id and not a readable path.
    m->identifier = m->path = i.id;
    m->timestamp = i.modifiedAt;
    m->name = i.name;
    // Folders leave extension and size unset, so a dot in a folder's name is not taken for an
    // extension.
    if (!m->isDir) {
        m->fileExtension = StringUtils::pathExtension(i.name);
        m->fileSizeInBytes = i.size;
    }
    m->protocolType = 5;
    return m;
}

// ---- Sign in and out

void BoxWrapper::signIn(const std::shared_ptr<void>&) {
    auto me = self();
    // The browser sign-in returns only when it has tokens or has failed, so it must not hold up
    // the caller's thread. The success handler makes its own request on this same background
    // thread.
    GCD::doInBackground([me] {
        std::string why;
        const std::optional<cloud::TokenSet> tokens = cloud::runBrowserSignIn(cloud::Service::Box, why);
        if (!tokens) {
            platform::log::system("Box sign-in: " + why);
            me->boxAPIAuthenticationDidFail();
            return;
        }
        me->boxAPIAuthenticationDidSucceed(*tokens);
    });
}

void BoxWrapper::boxAPIAuthenticationDidSucceed(const cloud::TokenSet& tokens) {
    // Nothing has been touched at this point: without a refresh token the shared session keeps the
    // tokens it had.
    if (tokens.refreshToken.empty()) return;
    const std::shared_ptr<cloud::TokenSession>& session = lib().session();
    // The old callback writes under the serverID it captured, which may belong to another
    // connection. It is detached before the tokens change so that the new ones cannot land in that
    // connection's items.
    session->setPersistence({});
    session->setTokens(tokens);
    const cloud::ApiReply r = lib().client().call("GET", bx::Library::url("users", "me"));
    const std::optional<std::string> login = r.ok ? bx::decodeLogin(r.body) : std::nullopt;
    if (!login) return;  // a failed user request is ignored
    auto me = self();
    report([me, login, session] {
        // Connection properties are changed in the foreground task, and only if the wrapper still
        // has its server info.
        const auto info = me->serverInfo();
        if (!info) return;
        info->setProtocolType(5);
        info->setDisplayName(*login);
        // Tokens are secrets of the connection: the secret store, never the properties.
        info->removeObjectForKey(kAuthTokenKey);
        info->removeObjectForKey(kAccessTokenKey);
        const std::string id = info->serverID();
        // The session is asked for its tokens again, because the user request above may have
        // renewed the ones passed in.
        if (const std::optional<cloud::TokenSet> t = session->tokens()) persistTokens(id, *t);
        // The callback captures the id by value, so it goes on working after this wrapper and its
        // server info are gone.
        session->setPersistence([id](const cloud::TokenSet& t) { return persistTokens(id, t); });
        cloud::saveSignedInConnection(info);
    });
}

void BoxWrapper::signOut() {
    const std::shared_ptr<cloud::TokenSession>& session = lib().session();
    // Detached before anything is removed: with the callback still set, a token renewal could
    // write the items back after their removal below.
    session->setPersistence({});
    session->setTokens(cloud::TokenSet{});
    const auto info = serverInfo();
    // The session is cleared in any case; only the removal of the stored items depends on a store
    // and a server info.
    if (const std::optional<cloud::SecretStore> store = cloud::SecretStore::standard(); store && info) {
        store->remove(secretItemName(kAuthTokenKey, info->serverID()));
        store->remove(secretItemName(kAccessTokenKey, info->serverID()));
    }
}

// ---- Listing

void BoxWrapper::contentsOfDirectoryAtPath(const BHMetadataPtr& folder) {
    // A null folder lists id "0", which is Box's root folder.
    const std::string id = folder ? folder->identifier : std::string("0");
    auto me = self();
    GCD::doInBackground([me, id] {
        // "%2C" is an encoded comma, so the fields asked for are size, name and modified_at. Box
        // sends type and id without being asked, and decodeItem needs both.
        const cloud::ApiReply r =
            lib().client().call("GET", bx::Library::url("folders", id, "items") + "?fields=size%2Cname%2Cmodified_at&limit=1000&offset=0");
        std::optional<std::vector<bx::Item>> items = r.ok ? bx::decodeCollection(r.body) : std::nullopt;
        OptionalError error;
        MetadataList records;
        // An ok reply that cannot be decoded becomes an error too, so it is not mistaken for an
        // empty folder.
        if (!items) {
            error = r.ok ? lib().client().error(r.status, "Unreadable answer") : r.error;
        } else {
            for (const bx::Item& i : *items)
                if (i.type == "file" || i.type == "folder") records.push_back(me->recordOf(i));
        }
        me->report([me, records, error] {
            if (!error) {
                // Both branches fill the slot, because contentsOfDirectoryAtPathSync waits on it
                // whatever the outcome.
                me->listDirResult_.set(records);
                me->notifyDelegate(WrapperCallback::DidListDirectory, [&](WrapperPorxyDelegate& d) { d.didListDirectory(records, std::nullopt); });
                return;
            }
            me->listDirResult_.set({});
            ++me->failureCount_;
            // Every failure is reported, the first included: a caller waiting for its
            // completion would otherwise wait for ever.
            me->notifyDelegate(WrapperCallback::DidListDirectory, [&](WrapperPorxyDelegate& d) { d.didListDirectory(std::nullopt, error); });
        });
    });
}

std::optional<MetadataList> BoxWrapper::contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError&) {
    auto me = self();
    return listDirResult_.startAndWait(*this, false, [me, folder] { me->contentsOfDirectoryAtPath(folder); });
}

// ---- Transfers

void BoxWrapper::startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) {
    if (!metadata) return;
    std::error_code ec;
    // The error_code overload does not throw when the removal fails, and the result is not looked
    // at, so the download goes ahead either way.
    std::filesystem::remove(saveTo, ec);
    auto me = self();
    GCD::doInBackground([me, metadata, saveTo] {
        cloud::ApiCall c;
        c.url = bx::Library::url("files", metadata->identifier, "content");
        c.downloadFile = saveTo;
        c.progress = [me](std::int64_t now, std::int64_t total, std::int64_t, std::int64_t) {
            // Without a known total there is no progress to show, so a total of 0 or less is not
            // reported.
            if (!me->cancelled() && total > 0)
                me->report([me, now, total] {
                    me->notifyDelegate(WrapperCallback::DownloadProgress, [&](WrapperPorxyDelegate& d) { d.downloadProgress(now, total); });
                });
            return true;  // a running download cannot be stopped; its report is dropped
        };
        const cloud::ApiReply r = lib().client().call(c);
        me->downloadResult_.set(r.ok);
        // The local file takes over the server's modification time, when the metadata has one.
        if (r.ok && metadata->timestamp) cloud::setModificationTime(saveTo, *metadata->timestamp);
        me->report([me, r, saveTo] {
            if (r.ok)
                me->notifyDelegate(WrapperCallback::DidDownloadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(saveTo, std::nullopt); });
            else
                me->notifyDelegate(WrapperCallback::DidDownloadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(std::nullopt, r.error); });
        });
    });
}

bool BoxWrapper::startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError&) {
    auto me = self();
    // value_or(false) makes a wait that ends without a value count as a failed download.
    // Thumbnails use this same slot.
    return downloadResult_.startAndWait(*this, true, [me, metadata, saveTo] { me->startDownload(metadata, saveTo); }).value_or(false);
}

void BoxWrapper::startDownloadThumbnail(const BHMetadataPtr& metadata) {
    if (!metadata) return;
    const std::string folder = FileService::cachePathForMetadata(metadata, serverInfo());
    // The id in front keeps the previews of equally named files apart: id 12 and "a.jpg" go in as
    // "12_a.jpg".
    const std::optional<std::string> name = FileService::previewImageName(FileService::kThumb, metadata->identifier + "_" + metadata->name);
    if (folder.empty() || !name) {
        // No request will be made, so the slot is set here; otherwise startDownloadThumbnailSync
        // would wait for a value that no task delivers.
        downloadResult_.set(false);
        return;
    }
    const std::string target = folder + "/" + *name;
    std::error_code ec;
    std::filesystem::remove(target, ec);
    // One stop flag per request, owned by both the map and the progress callback. cancelDownload
    // sets it through the map, and the callback reads it while the transfer runs, hence the
    // atomic.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    {
        // The map is also changed by the foreground task below and by cancelDownload, which may
        // run on other threads.
        std::lock_guard lock(operationsMutex_);
        currentOperations_[metadata->identifier] = stop;
    }
    auto me = self();
    const std::string size = std::to_string(thumbnailSize());
    GCD::doInBackground([me, metadata, target, stop, size] {
        cloud::ApiCall c;
        // At screen scale 2 the query is "?min_width=128&min_height=128".
        c.url = bx::Library::url("files", metadata->identifier, "thumbnail.jpg") + "?min_width=" + size + "&min_height=" + size;
        c.downloadFile = target;
        // Returning false stops the transfer, so a thumbnail can be aborted midway, unlike the
        // download in startDownload.
        c.progress = [stop](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return !stop->load(); };
        const cloud::ApiReply r = lib().client().call(c);
        me->report([me, r, metadata, target] {
            {
                std::lock_guard lock(me->operationsMutex_);
                me->currentOperations_.erase(metadata->identifier);
            }
            // A failed or stopped transfer may leave part of a file, which could later pass for a
            // finished preview. It is removed before the slot is set, so a waiting caller does not
            // resume ahead of the cleanup.
            if (!r.ok) {
                std::error_code e2;
                std::filesystem::remove(target, e2);
            }
            me->downloadResult_.set(r.ok);
        });
    });
}

bool BoxWrapper::startDownloadThumbnailSync(const BHMetadataPtr& metadata) {
    // Names that are not images are turned down without a request. The null check has to come
    // first, since the name is read from the metadata.
    if (!metadata || !CommonUtils::isImage(metadata->name)) return false;
    auto me = self();
    return downloadResult_.startAndWait(*this, true, [me, metadata] { me->startDownloadThumbnail(metadata); }).value_or(false);
}

void BoxWrapper::startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) {
    if (!serverFolder) return;
    auto me = self();
    GCD::doInBackground([me, localPath, serverFolder] {
        const std::string name = StringUtils::lastPathComponent(localPath);
        cloud::ApiCall c;
        c.method = "POST";
        // With file_update set, the content goes to the existing file's id and becomes its new
        // version. Otherwise a new file is created: url() leaves out the empty id, so the address
        // ends in "/files/content".
        c.url = serverFolder->file_update ? bx::Library::url("files", serverFolder->file_update_fileid, "content", true)
                                          : bx::Library::url("files", "", "content", true);
        // An upload reads the last two counters; the download callback reads the first two.
        c.progress = [me](std::int64_t, std::int64_t, std::int64_t sent, std::int64_t total) {
            if (!me->cancelled() && total > 0)
                me->report([me, sent, total] {
                    me->notifyDelegate(WrapperCallback::UploadProgress, [&](WrapperPorxyDelegate& d) { d.uploadProgress(sent, total); });
                });
            return true;
        };
        // Box expects the attributes part ahead of the file part, so the order matters. For
        // "a.txt" sent to the root folder the attributes are {"name":"a.txt","parent":{"id":"0"}}.
        c.multipart = {cloud::MimePart{"attributes", Json{{"name", name}, {"parent", Json{{"id", serverFolder->identifier}}}}.dump(), {}, {}},
                       cloud::MimePart{"file", {}, localPath, name}};
        const cloud::ApiReply r = lib().client().call(c);
        // The transfer has already run to its end here, so a cancel drops the final report but
        // does not undo the upload.
        if (me->cancelled()) return;
        me->report([me, r, serverFolder] {
            if (r.ok)
                me->notifyDelegate(WrapperCallback::DidUploadFileAtPath,
                                   [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(serverFolder->identifier, std::nullopt); });
            else
                me->notifyDelegate(WrapperCallback::DidUploadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, r.error); });
        });
    });
}

// ---- Changes

void BoxWrapper::createFolder(const BHMetadataPtr& folder) {
    if (!folder) return;
    // The path is read as parent id plus new name: "123/Photos" stands for a folder "Photos"
    // inside the folder with id 123.
    const std::string name = StringUtils::lastPathComponent(folder->path);
    const std::string parent = StringUtils::stringByDeletingLastPathComponentDirectly(folder->path);
    auto me = self();
    GCD::doInBackground([me, folder, name, parent] {
        const cloud::ApiReply r = lib().client().call("POST", bx::Library::url("folders"), Json{{"name", name}, {"parent", Json{{"id", parent}}}});
        const std::optional<std::string> id = r.ok ? bx::decodeCreatedId(r.body) : std::nullopt;
        OptionalError error;
        if (!id) {
            // Box answers 409 when the name is already taken in the parent folder; this case gets
            // a text of its own that names the folder.
            if (r.status == 409) {
                std::string text = LocalizedUtils::localizedStringForKey("wrapper.folder.exist", std::string("Folder '%@' already exists!"));
                // For "Photos" the default text becomes "Folder 'Photos' already exists!". A
                // translation without the placeholder is used unchanged.
                if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
                error = ErrorUtils::errorWithDescription(text, 409);
            } else {
                error = r.ok ? lib().client().error(r.status, "Unreadable answer") : r.error;
            }
        }
        me->report([me, folder, id, error] {
            if (error) {
                // The marker wakes createFolderSync on failure and cannot be confused with an id
                // given by Box.
                me->createdFolderID_.set(kInvalidFolderId);
                me->notifyDelegate(WrapperCallback::DidCreateFolder, [&](WrapperPorxyDelegate& d) { d.didCreateFolder(std::nullopt, error); });
            } else {
                // id holds a value here, since error stays empty only when one was decoded.
                me->createdFolderID_.set(*id);
                me->notifyDelegate(WrapperCallback::DidCreateFolder, [&](WrapperPorxyDelegate& d) { d.didCreateFolder(folder->path, std::nullopt); });
            }
        });
    });
}

bool BoxWrapper::createFolderSync(const BHMetadataPtr& folder, OptionalError&) {
    auto me = self();
    const std::optional<std::string> id = createdFolderID_.startAndWait(*this, true, [me, folder] { me->createFolder(folder); });
    if (!id || *id == kInvalidFolderId) return false;
    // On entry the path held the parent id and the name. Now both fields hold the new id, as in
    // recordOf, so the folder can serve as the parent in later calls.
    folder->path = folder->identifier = *id;
    return true;
}

void BoxWrapper::deleteWithMetadata(const MetadataList& items) {
    struct Count {
        std::size_t left;
        OptionalError firstError;
    };
    // All tasks of the batch share this counter. It is touched only in the foreground reports,
    // which run one after another, so it needs no lock. With three items, left goes 2, 1, 0, and
    // the third report notifies the delegate.
    auto count = std::make_shared<Count>(Count{items.size(), std::nullopt});
    auto me = self();
    for (const BHMetadataPtr& m : items) {
        GCD::doInBackground([me, m, items, count] {
            cloud::ApiReply r;
            // Box refuses to delete a folder that is not empty unless recursive=true is given. A
            // null item sends no request but still counts down, or the batch would never finish.
            if (m && m->isDir)
                r = lib().client().call("DELETE", bx::Library::url("folders", m->identifier) + "?recursive=true");
            else if (m)
                r = lib().client().call("DELETE", bx::Library::url("files", m->identifier));
            me->report([me, items, count, r, m] {
                // The test of m keeps the untouched reply of a null item from being recorded as a
                // failure.
                if (m && !r.ok && !count->firstError) count->firstError = r.error;
                if (--count->left > 0) return;
                // A failed deletion is reported (the first one), not passed off as success.
                const OptionalError e = count->firstError;
                // One failure makes the whole batch report an error, although other items may
                // already be gone from the server.
                me->notifyDelegate(WrapperCallback::DidDeletePath, [&](WrapperPorxyDelegate& d) {
                    if (e)
                        d.didDeletePath(std::nullopt, e);
                    else
                        d.didDeletePath(items, std::nullopt);
                });
            });
        });
    }
}

// Move and rename are the same PUT on the item and differ only in the JSON body; the rename flag
// just picks the delegate callback. src is dereferenced without a check, so callers must rule out
// null first.
void BoxWrapper::editItem(const BHMetadataPtr& src, const BHMetadataPtr& dest, const Json& change, bool rename) {
    auto me = self();
    GCD::doInBackground([me, src, dest, change, rename] {
        const cloud::ApiReply r =
            lib().client().call("PUT", bx::Library::url(src->isDir ? "folders" : "files", src->identifier), change);
        // The change has already been made or refused on the server; a cancel only drops the
        // report.
        if (me->cancelled()) return;
        const OptionalError e = r.ok ? OptionalError() : OptionalError(r.error);
        me->report([me, src, dest, e, rename] {
            if (rename)
                me->notifyDelegate(WrapperCallback::DidRenameFrom, [&](WrapperPorxyDelegate& d) { d.didRenameFrom(src, dest, e); });
            else
                me->notifyDelegate(WrapperCallback::DidMoveFrom, [&](WrapperPorxyDelegate& d) { d.didMoveFrom(src, dest, e); });
        });
    });
}

void BoxWrapper::copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    if (!src || !dest) return;
    auto me = self();
    GCD::doInBackground([me, src, dest] {
        // dest is the folder that receives the copy. For a file with id 7 the address ends in
        // "/files/7/copy".
        const cloud::ApiReply r = lib().client().call("POST", bx::Library::url(src->isDir ? "folders" : "files", src->identifier, "copy"),
                                                      Json{{"parent", Json{{"id", dest->identifier}}}});
        if (me->cancelled()) return;
        const OptionalError e = r.ok ? OptionalError() : OptionalError(r.error);
        me->report([me, src, dest, e] {
            me->notifyDelegate(WrapperCallback::DidCopyFrom, [&](WrapperPorxyDelegate& d) { d.didCopyFrom(src, dest, e); });
        });
    });
}

void BoxWrapper::moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    // Only the target folder's id is sent, for example {"parent":{"id":"12"}}, so the item keeps
    // its name.
    if (src && dest) editItem(src, dest, Json{{"parent", Json{{"id", dest->identifier}}}}, false);
}

void BoxWrapper::renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) {
    // Only the name is taken from the target, so the item stays in its folder.
    if (from && to) editItem(from, to, Json{{"name", to->name}}, true);
}

// ---- Search and stream link

void BoxWrapper::searchContentsWithPath(const BHMetadataPtr&, const std::string& keyword) {
    auto me = self();
    GCD::doInBackground([me, keyword] {
        MetadataList records;
        OptionalError error;
        // The callbacks run before this call returns, so they can fill the local records and error
        // by reference. The keyword is escaped so that an "&" in it does not start a new
        // parameter.
        bx::searchItemsWithRequestBuilder(
            "query=" + cloud::CloudHttp::escape(keyword) + "&limit=200&offset=0",
            [&](const std::vector<bx::Item>& items) {
                for (const bx::Item& i : items)
                    if (i.type == "file") records.push_back(me->recordOf(i));
            },
            [&](const Error& e) { error = e; });
        if (me->cancelled()) return;
        // The library's thread waits for the report.
        platform::dispatch::Queue::main().sync([&] {
            me->notifyDelegate(WrapperCallback::DidLoadSearchWithContents,
                               [&](WrapperPorxyDelegate& d) { d.didLoadSearchWithContents(error ? MetadataList{} : records, 1, error); });
        });
    });
}

void BoxWrapper::loadStreamableURLForFile(const BHMetadataPtr& file) {
    if (!file) return;
    auto me = self();
    GCD::doInBackground([me, file] {
        // Unlike the search, these reports are posted and may run after the call has returned, so
        // the url and the error are copied into them.
        bx::streamForFileWithID(
            file->identifier, {},
            [me, file](const std::string&, const std::string& url) {
                if (me->cancelled()) return;
                me->report([me, file, url] {
                    me->notifyDelegate(WrapperCallback::DidLoadStreamableURL,
                                       [&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(url, file->identifier, std::nullopt); });
                });
            },
            [me](long, const Error& e) {
                if (me->cancelled()) return;
                me->report([me, e] {
                    me->notifyDelegate(WrapperCallback::DidLoadStreamableURL,
                                       [&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(std::nullopt, std::nullopt, e); });
                });
            });
    });
}

void BoxWrapper::cancelDownload() {
    {
        std::lock_guard lock(operationsMutex_);
        // Clearing the map gives up only the map's share of each flag. The progress callback still
        // owns its own and sees true the next time it runs.
        for (auto& [id, stop] : currentOperations_) stop->store(true);
        currentOperations_.clear();
    }
    // Whole-file downloads have no stop flag; they look at this wrapper-wide one, which silences
    // their progress reports.
    setCancelled(true);
}

}  // namespace bh
