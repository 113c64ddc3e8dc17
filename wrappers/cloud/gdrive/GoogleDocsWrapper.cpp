#include "wrappers/cloud/gdrive/GoogleDocsWrapper.hpp"

#include <map>

#include "core/CommonUtils.hpp"
#include "core/FileService.hpp"
#include "core/GCD.hpp"
#include "core/LocalizedUtils.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "core/WrapperRules.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Files.hpp"
#include "wrappers/cloud/SecretStore.hpp"

namespace bh {

using cloud::Json;
namespace gd = cloud::gdrive;

namespace {

constexpr const char* kFileFields =
    "nextPageToken,kind,files(originalFilename, fileExtension,size,mimeType,id,kind,name,modifiedTime,webViewLink,"
    "thumbnailLink,trashed,webContentLink)";
constexpr const char* kRevisionFields = "kind, revisions(kind, id, md5Checksum, size, mimeType, modifiedTime, originalFilename)";
constexpr const char* kItemPrefix = "Bramblehouse_GoogleKeyChainItem_ServerID_";

struct ServiceTable {
    std::mutex mutex;  // guards the map and every service's fields
    std::map<std::string, std::shared_ptr<DriveService>> services;
};
ServiceTable& table() {
    static ServiceTable* t = new ServiceTable();
    return *t;
}

std::shared_ptr<cloud::TokenSession> authorizerOf(const std::shared_ptr<DriveService>& s) {
    if (!s) return nullptr;
    std::lock_guard lock(table().mutex);
    return s->authorizer;
}

bool canAuthorize(const std::shared_ptr<cloud::TokenSession>& a) {
    if (!a) return false;
    const std::optional<cloud::TokenSet> t = a->tokens();
    return t && (!t->accessToken.empty() || !t->refreshToken.empty());
}

std::atomic<long long> g_revisionWaitMs{10000};

std::string api() { return cloud::CloudEndpoints::current(cloud::Service::GoogleDrive).api; }
std::string upload() { return cloud::CloudEndpoints::current(cloud::Service::GoogleDrive).content; }
std::string esc(const std::string& s) { return cloud::CloudHttp::escape(s); }

}  // namespace

GoogleDocsWrapper::GoogleDocsWrapper(std::shared_ptr<ServerInfo> serverInfo) : BaseWrapper(std::move(serverInfo)) {
    const std::shared_ptr<DriveService> service = docsService();
    if (!service || authorizerOf(service)) return;
    const std::string item = keychainKeyForServerInfo(this->serverInfo().get());
    auto session = std::make_shared<cloud::TokenSession>(cloud::Service::GoogleDrive, item);
    if (item.empty() || !session->load()) return;
    std::lock_guard lock(table().mutex);
    if (!service->authorizer) service->authorizer = session;
}

std::shared_ptr<GoogleDocsWrapper> GoogleDocsWrapper::self() {
    return std::static_pointer_cast<GoogleDocsWrapper>(shared_from_this());
}

BHMetadataPtr GoogleDocsWrapper::rootFolder() { return WrapperRules::googleDocsRootFolder(); }
std::string GoogleDocsWrapper::genFileNameWithMetadata(BHMetadata& m) { return WrapperRules::genFileNameWithMetadata(m); }

std::string GoogleDocsWrapper::keychainKeyForServerInfo(const ServerInfo* info) {
    if (!info || CommonUtils::isEmptyString(info->serverID())) return {};
    return kItemPrefix + info->serverID();
}

bool GoogleDocsWrapper::saveAuthIntoKeychain(const cloud::TokenSet& auth, const ServerInfo* info) {
    const std::string item = keychainKeyForServerInfo(info);
    if (item.empty() || (auth.accessToken.empty() && auth.refreshToken.empty())) return false;
    const std::optional<cloud::SecretStore> store = cloud::SecretStore::standard();
    return store && store->save(item, auth.toJson());
}

std::size_t GoogleDocsWrapper::serviceTableSize() {
    std::lock_guard lock(table().mutex);
    return table().services.size();
}

void GoogleDocsWrapper::setRevisionWait(std::chrono::milliseconds wait) { g_revisionWaitMs.store(wait.count()); }

std::shared_ptr<DriveService> GoogleDocsWrapper::docsService() const {
    const auto info = serverInfo();
    if (!info) return nullptr;
    ServiceTable& t = table();
    std::lock_guard lock(t.mutex);
    if (t.services.size() > kServiceTableLimit) t.services.clear();
    std::shared_ptr<DriveService>& s = t.services[info->serverID()];
    if (!s) s = std::make_shared<DriveService>();
    return s;
}

gd::Client GoogleDocsWrapper::client() const { return gd::Client(authorizerOf(docsService())); }

std::optional<std::string> GoogleDocsWrapper::signedInUsername() const {
    const auto a = authorizerOf(docsService());
    if (!canAuthorize(a)) return std::nullopt;
    const std::string email = a->tokens()->email;
    if (email.empty()) return std::nullopt;
    return email;
}

std::string GoogleDocsWrapper::getToken() const {
    const auto a = authorizerOf(docsService());
    return a ? a->accessToken() : std::string();
}

std::optional<std::string> GoogleDocsWrapper::getMIMETypeForExtension(const std::string& extension) {
    static const std::pair<const char*, const char*> kTable[] = {
        {"csv", "text/csv"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"pps", "application/vnd.ms-powerpoint"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"rtf", "application/rtf"},
        {"sxw", "application/vnd.sun.xml.writer"},
        {"txt", "text/plain"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"bmp", "image/bmp"},
        {"gif", "image/gif"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"tsv", "text/tab-separated-values"},
        {"tab", "text/tab-separated-values"},
        {"pdf", "application/pdf"},
        {"export.pdf", "application/pdf"},
    };
    const std::string lower = StringUtils::lowercaseString(extension);
    for (const auto& [ext, mime] : kTable)
        if (lower == ext) return std::string(mime);
    return std::nullopt;
}

std::string GoogleDocsWrapper::fileFormatWithGDataEntryDocBase(const gd::DriveFile& f) {
    if (f.fileExtension) return *f.fileExtension;
    static const char* kNative[] = {"application/vnd.google-apps.document", "application/vnd.google-apps.spreadsheet",
                                    "application/vnd.google-apps.presentation", "application/vnd.google-apps.drawing",
                                    "application/vnd.google-apps.form"};
    for (const char* n : kNative)
        if (f.mimeType == n) return "export.pdf";
    return StringUtils::trim(StringUtils::pathExtension(f.name));
}

BHMetadataPtr GoogleDocsWrapper::recordOf(const gd::DriveFile& f, bool fromSearch) const {
    auto m = std::make_shared<BHMetadata>();
    if (const auto info = serverInfo()) m->serverID = info->serverID();
    m->protocolType = 2;
    m->identifier = fromSearch ? StringUtils::lastPathComponent(f.id) : f.id;
    m->path = f.id;
    m->fileExtension = fileFormatWithGDataEntryDocBase(f);
    m->isDir = StringUtils::isEqualToStringIgnoreCase(f.mimeType, std::string_view(kFolderMime));
    if (!fromSearch || !m->isDir) m->gdocs_editlink = f.webContentLink;
    if (f.size && *f.size != 0) m->fileSizeInBytes = f.size;
    m->timestamp = f.modifiedTime;
    m->name = f.name;
    if (!fromSearch) m->gdriveThumbnailLink = f.thumbnailLink;
    return m;
}

bool GoogleDocsWrapper::isVirtual(const BHMetadataPtr& m) {
    return m && (m->identifier == kAllFilesId || m->identifier == kStarredId);
}

// ---- Sign in and out

void GoogleDocsWrapper::signIn(const std::shared_ptr<void>& presenter) {
    if (isSignedIn()) return;
    auto me = self();
    runSigninThenHandler(
        [me](bool ok) {
            if (!ok) return;
            const auto info = me->serverInfo();
            if (!info) return;
            info->setDisplayName(me->signedInUsername().value_or("GoogleDrive"));
            cloud::saveSignedInConnection(info);
        },
        presenter);
}

// The platform's Google sign-in screen is not part of this system: a connection is signed in
// when the main application stored its authorization.
void GoogleDocsWrapper::runSigninThenHandler(const std::function<void(bool)>&, const std::shared_ptr<void>&) {}

void GoogleDocsWrapper::signOut() {
    const auto info = serverInfo();
    const std::string item = keychainKeyForServerInfo(info.get());
    if (const std::optional<cloud::SecretStore> store = cloud::SecretStore::standard(); store && !item.empty())
        store->remove(item);
    const std::shared_ptr<DriveService> service = docsService();
    std::lock_guard lock(table().mutex);
    if (service) service->authorizer.reset();
    if (info) table().services.erase(info->serverID());
}

// ---- Listing

void GoogleDocsWrapper::contentsOfDirectoryAtPath(const BHMetadataPtr& folder) {
    if (!isSignedIn()) {
        listDirResult_.set({});
        const Error e = ErrorUtils::errorWithDescription(std::string("Need sign in.\nPlease try to add the server again."), 6301);
        notifyDelegate(WrapperCallback::DidListDirectory, [&](WrapperPorxyDelegate& d) { d.didListDirectory(std::nullopt, e); });
        return;
    }
    const std::string id = folder ? folder->identifier : std::string();
    const bool isRoot = id == "root";
    if (const auto s = docsService()) {
        std::lock_guard lock(table().mutex);
        s->shouldFetchNextPages = true;
        s->retryEnabled = false;
    }
    std::string q;
    if (StringUtils::isEqualToStringIgnoreCase(id, std::string_view(kStarredId)))
        q = "starred=true and trashed=false";
    else if (id == kAllFilesId)
        q = "trashed=false";
    else
        q = "'" + id + "' in parents  and trashed=false";
    stopList_.store(false);
    auto me = self();
    GCD::doInBackground([me, q, isRoot] {
        Error error;
        const std::optional<gd::FileList> list = me->client().listAll(q, kFileFields, error, [me] { return me->stopList_.load(); });
        if (!list) {
            me->listDirResult_.set({});
            me->notifyDelegate(WrapperCallback::DidListDirectory, [&](WrapperPorxyDelegate& d) { d.didListDirectory(std::nullopt, error); });
            return;
        }
        MetadataList records;
        if (isRoot) {
            for (const auto& [vid, key, name] : {std::tuple{kStarredId, "wrapper.starred.files", "Starred Files"},
                                                 std::tuple{kAllFilesId, "wrapper.all.files.title", "All Files (+Shared)"}}) {
                auto v = std::make_shared<BHMetadata>();
                v->protocolType = 2;
                v->identifier = v->path = vid;
                v->name = LocalizedUtils::localizedStringForKey(key, std::string(name));
                v->isDir = true;
                records.push_back(v);
            }
        }
        for (const gd::DriveFile& f : list->files) records.push_back(me->recordOf(f, false));
        me->listDirResult_.set(records);
        me->notifyDelegate(WrapperCallback::DidListDirectory, [&](WrapperPorxyDelegate& d) { d.didListDirectory(records, std::nullopt); });
    });
}

std::optional<MetadataList> GoogleDocsWrapper::contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError&) {
    auto me = self();
    return listDirResult_.startAndWait(*this, false, [me, folder] { me->contentsOfDirectoryAtPath(folder); });
}

// ---- Download

std::optional<std::optional<std::int64_t>> GoogleDocsWrapper::getLatestRevisionInfoForID(const std::string& id) {
    struct Shared {
        std::mutex mutex;
        std::optional<std::optional<std::int64_t>> answer;
    };
    auto shared = std::make_shared<Shared>();
    platform::dispatch::Semaphore done(0);
    const gd::Client c = client();
    GCD::doInBackground([c, id, shared, done] {
        const gd::Reply r = c.call("GET", api() + "/files/" + esc(id) + "/revisions?fields=" + esc(kRevisionFields));
        std::optional<std::optional<std::int64_t>> size;
        if (r.ok) size = gd::decodeLastRevisionSize(r.body);
        {
            std::lock_guard lock(shared->mutex);
            shared->answer = size;
        }
        done.signal();
    });
    if (!done.wait(std::chrono::milliseconds(g_revisionWaitMs.load()))) return std::nullopt;
    std::lock_guard lock(shared->mutex);
    return shared->answer;
}

void GoogleDocsWrapper::startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) {
    if (!metadata || metadata->isDir) return;
    downloadFile(metadata, saveTo);
}

void GoogleDocsWrapper::downloadFile(const BHMetadataPtr& metadata, const std::string& saveTo) {
    stopDownload_.store(false);
    auto me = self();
    GCD::doInBackground([me, metadata, saveTo] {
        const std::optional<std::optional<std::int64_t>> revision = me->getLatestRevisionInfoForID(metadata->identifier);
        metadata->fileSizeInBytes = revision ? *revision : std::nullopt;
        if (metadata->identifier.empty()) {
            me->downloadResult_.set(false);
            const Error e = ErrorUtils::errorWithDescription(std::string("Failed to get download url query."), 5001);
            me->notifyDelegate(WrapperCallback::DidDownloadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(saveTo, e); });
            return;
        }
        const std::string url = metadata->fileExtension == "export.pdf"
                                    ? api() + "/files/" + esc(metadata->identifier) + "/export?mimeType=application%2Fpdf"
                                    : api() + "/files/" + esc(metadata->identifier) + "?alt=media";
        const std::int64_t recordSize = metadata->fileSizeInBytes.value_or(0);
        const gd::Reply r = me->client().call(
            "GET", url, std::nullopt,
            [me, recordSize](std::int64_t now, std::int64_t total, std::int64_t, std::int64_t) {
                if (me->stopDownload_.load()) return false;
                const std::int64_t t = total < 1 ? recordSize : total;
                if (t > 0 && t >= now)
                    me->notifyDelegate(WrapperCallback::DownloadProgress, [&](WrapperPorxyDelegate& d) { d.downloadProgress(now, t); });
                return true;
            },
            saveTo);
        OptionalError error;
        if (r.ok) {
            if (metadata->timestamp) cloud::setModificationTime(saveTo, *metadata->timestamp);
        } else {
            error = r.error;
        }
        me->downloadResult_.set(!error.has_value());
        me->notifyDelegate(WrapperCallback::DidDownloadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(saveTo, error); });
    });
}

bool GoogleDocsWrapper::startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError&) {
    auto me = self();
    return downloadResult_.startAndWait(*this, true, [me, metadata, saveTo] { me->startDownload(metadata, saveTo); }).value_or(false);
}

void GoogleDocsWrapper::startDownloadThumbnail(const BHMetadataPtr& metadata) {
    if (!metadata) return;
    auto me = self();
    GCD::doInBackground([me, metadata] {
        const std::string folder = FileService::cachePathForMetadata(metadata, me->serverInfo());
        const std::optional<std::string> name =
            FileService::previewImageName(FileService::kThumb, metadata->identifier + "_" + metadata->name);
        if (folder.empty() || !name || metadata->gdriveThumbnailLink.empty()) {
            me->downloadResult_.set(false);
            return;
        }
        // The link names a host of the service's choosing: the client only sends its token to
        // the configured API hosts.
        const gd::Reply r = me->client().call("GET", metadata->gdriveThumbnailLink);
        if (!r.ok) {
            me->downloadResult_.set(false);
            return;
        }
        const bool written = !platform::foundation::writeFileAtomically(folder + "/" + *name, r.body, 0644);
        me->downloadResult_.set(written);
    });
}

bool GoogleDocsWrapper::startDownloadThumbnailSync(const BHMetadataPtr& metadata) {
    if (!metadata || !CommonUtils::isImage(metadata->name) || metadata->gdriveThumbnailLink.empty()) return false;
    auto me = self();
    return downloadResult_.startAndWait(*this, true, [me, metadata] { me->startDownloadThumbnail(metadata); }).value_or(false);
}

// ---- Upload

void GoogleDocsWrapper::startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) {
    if (!serverFolder) return;
    const std::string mime = getMIMETypeForExtension(StringUtils::pathExtension(localPath)).value_or("binary/octet-stream");
    std::FILE* probe = std::fopen(localPath.c_str(), "rb");
    if (!probe) {
        std::string text = LocalizedUtils::localizedStringForKey("wrapper.cannot.read.file", std::string("cannot read file %@"));
        if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, localPath);
        const Error e{"GoogleDocs", 1001, text, {}};
        notifyDelegate(WrapperCallback::DidUploadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, e); });
        return;
    }
    std::fclose(probe);
    const std::string name = StringUtils::lastPathComponent(localPath);
    Json object{{"name", name}, {"originalFilename", name}};
    std::string method = "POST", url = upload() + "/files?uploadType=resumable";
    if (serverFolder->file_update) {
        method = "PATCH";
        url = upload() + "/files/" + esc(serverFolder->file_update_fileid) + "?uploadType=resumable";
    } else {
        object["parents"] = Json::array({serverFolder->identifier});
    }
    stopUpload_.store(false);
    auto me = self();
    GCD::doInBackground([me, localPath, mime, object, method, url] {
        const gd::Client c = me->client();
        const std::int64_t size = cloud::fileSize(localPath).value_or(0);
        gd::Reply r = c.call(method, url, object, {}, {}, {},
                             {"X-Upload-Content-Type: " + mime, "X-Upload-Content-Length: " + std::to_string(size)});
        const auto location = r.headers.find("location");
        if (r.ok && location != r.headers.end() && !me->stopUpload_.load()) {
            r = c.call("PUT", location->second, std::nullopt,
                       [me](std::int64_t, std::int64_t, std::int64_t sent, std::int64_t total) {
                           if (me->stopUpload_.load()) return false;
                           if (total > 0)
                               me->notifyDelegate(WrapperCallback::UploadProgress, [&](WrapperPorxyDelegate& d) { d.uploadProgress(sent, total); });
                           return true;
                       },
                       {}, localPath, {"Content-Type: " + mime});
        } else if (r.ok) {
            r.ok = false;
        }
        OptionalError error;
        if (!r.ok) error = Error{"GoogleDocs", 1001, std::nullopt, {}};
        me->notifyDelegate(WrapperCallback::DidUploadFileAtPath, [&](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, error); });
    });
}

// ---- Folders and changes

void GoogleDocsWrapper::createFolder(const BHMetadataPtr& folder) {
    if (!folder) return;
    const std::string parent = StringUtils::stringByDeletingLastPathComponentDirectly(folder->path);
    const Json object{{"name", folder->name}, {"originalFilename", folder->name}, {"mimeType", kFolderMime},
                      {"parents", Json::array({parent})}};
    auto me = self();
    GCD::doInBackground([me, folder, object] {
        const gd::Reply r = me->client().call("POST", api() + "/files", object);
        const std::optional<gd::DriveFile> created = r.ok ? gd::decodeFileAnswer(r.body) : std::nullopt;
        if (!created) {
            me->createdFolderID_.set(kInvalidFolderId);
            const Error e = r.ok ? Error{gd::kClientErrorDomain, r.status, std::string("Unreadable answer"), {}} : r.error;
            me->notifyDelegate(WrapperCallback::DidCreateFolder, [&](WrapperPorxyDelegate& d) { d.didCreateFolder(std::nullopt, e); });
            return;
        }
        folder->path = folder->identifier = created->id;
        folder->isDir = true;
        me->createdFolderID_.set(created->id);
        me->notifyDelegate(WrapperCallback::DidCreateFolder, [&](WrapperPorxyDelegate& d) { d.didCreateFolder(created->id, std::nullopt); });
    });
}

bool GoogleDocsWrapper::createFolderSync(const BHMetadataPtr& folder, OptionalError&) {
    auto me = self();
    const std::optional<std::string> id = createdFolderID_.startAndWait(*this, true, [me, folder] { me->createFolder(folder); });
    return id && *id != kInvalidFolderId;
}

void GoogleDocsWrapper::deleteWithMetadata(const MetadataList& items) {
    MetadataList targets;
    for (const BHMetadataPtr& m : items)
        if (m && !isVirtual(m)) targets.push_back(m);
    if (targets.empty()) return;
    auto me = self();
    GCD::doInBackground([me, items, targets] {
        bool failed = false;
        for (const BHMetadataPtr& m : targets) {
            const gd::Reply r = me->client().call("DELETE", api() + "/files/" + esc(m->identifier));
            if (!r.ok && !failed) {
                failed = true;
                me->notifyDelegate(WrapperCallback::DidDeletePath, [&](WrapperPorxyDelegate& d) { d.didDeletePath(std::nullopt, r.error); });
            }
        }
        if (!failed)
            me->notifyDelegate(WrapperCallback::DidDeletePath, [&](WrapperPorxyDelegate& d) { d.didDeletePath(items, std::nullopt); });
    });
}

void GoogleDocsWrapper::copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    if (!src || !dest || isVirtual(src)) return;
    auto me = self();
    GCD::doInBackground([me, src, dest] {
        const gd::Reply r = me->client().call("POST", api() + "/files/" + esc(src->identifier) + "/copy",
                                              Json{{"name", src->name}, {"parents", Json::array({dest->identifier})}});
        OptionalError e;
        if (!r.ok) e = r.error;
        me->notifyDelegate(WrapperCallback::DidCopyFrom, [&](WrapperPorxyDelegate& d) { d.didCopyFrom(src, dest, e); });
    });
}

void GoogleDocsWrapper::moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    if (!src || !dest || isVirtual(src)) return;
    auto me = self();
    GCD::doInBackground([me, src, dest] {
        const gd::Client c = me->client();
        gd::Reply r = c.call("GET", api() + "/files/" + esc(src->identifier) + "?fields=parents");
        const std::optional<std::vector<std::string>> parents = r.ok ? gd::decodeParents(r.body) : std::nullopt;
        if (r.ok && !parents) {
            r.ok = false;
            r.error = c.error(r.status, "Unreadable answer");
        }
        if (r.ok) {
            std::string remove;
            for (const std::string& p : *parents) remove += (remove.empty() ? "" : ",") + p;
            r = c.call("PATCH", api() + "/files/" + esc(src->identifier) + "?addParents=" + esc(dest->identifier) +
                                    "&removeParents=" + esc(remove),
                       Json::object());
        }
        OptionalError e;
        if (!r.ok) e = r.error;
        me->notifyDelegate(WrapperCallback::DidMoveFrom, [&](WrapperPorxyDelegate& d) { d.didMoveFrom(src, dest, e); });
    });
}

void GoogleDocsWrapper::renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) {
    if (!from || !to || isVirtual(from)) return;
    auto me = self();
    GCD::doInBackground([me, from, to] {
        const gd::Reply r = me->client().call("PATCH", api() + "/files/" + esc(from->identifier),
                                              Json{{"name", to->name}, {"originalFilename", to->name}});
        OptionalError e;
        if (!r.ok) e = r.error;
        me->notifyDelegate(WrapperCallback::DidRenameFrom, [&](WrapperPorxyDelegate& d) { d.didRenameFrom(from, to, e); });
    });
}

// ---- Search, share, stream

void GoogleDocsWrapper::searchContentsWithPath(const BHMetadataPtr&, const std::string& keyword) {
    std::string escaped;
    for (char c : keyword) {
        if (c == '\\' || c == '\'') escaped += '\\';
        escaped += c;
    }
    const std::string q = "name contains '" + escaped + "'";
    if (const auto s = docsService()) {
        std::lock_guard lock(table().mutex);
        s->shouldFetchNextPages = true;
    }
    stopSearch_.store(false);
    auto me = self();
    GCD::doInBackground([me, q] {
        Error error;
        const std::optional<gd::FileList> list = me->client().listAll(q, kFileFields, error, [me] { return me->stopSearch_.load(); });
        if (me->cancelled()) return;
        MetadataList records;
        if (list)
            for (const gd::DriveFile& f : list->files) records.push_back(me->recordOf(f, true));
        me->notifyDelegate(WrapperCallback::DidLoadSearchWithContents,
                           [&](WrapperPorxyDelegate& d) { d.didLoadSearchWithContents(records, 1, std::nullopt); });
    });
}

void GoogleDocsWrapper::createShareLink(const BHMetadataPtr& file) {
    if (!file) return;
    auto me = self();
    GCD::doInBackground([me, file] {
        const gd::Client c = me->client();
        gd::Reply r = c.call("POST", api() + "/files/" + esc(file->identifier) + "/permissions",
                             Json{{"type", "anyone"}, {"role", "reader"}});
        if (!r.ok) {
            me->shareResult_.set(false);
            return;
        }
        r = c.call("GET", api() + "/files/" + esc(file->identifier) + "?fields=webContentLink");
        const std::optional<Json> o = r.ok ? cloud::json::parse(r.body) : std::nullopt;
        const std::optional<std::string> link = o ? cloud::json::text(*o, "webContentLink") : std::nullopt;
        if (!link) {
            me->shareResult_.set(false);
            return;
        }
        {
            std::lock_guard lock(me->shareMutex_);
            me->shareLink_ = *link;
        }
        me->shareResult_.set(true);
    });
}

std::optional<std::string> GoogleDocsWrapper::createShareLinkSync(const BHMetadataPtr& file) {
    auto me = self();
    if (!shareResult_.startAndWait(*this, true, [me, file] { me->createShareLink(file); })) return std::nullopt;
    std::lock_guard lock(shareMutex_);
    return shareLink_;
}

void GoogleDocsWrapper::loadStreamableURLForFile(const BHMetadataPtr& file) {
    const auto a = authorizerOf(docsService());
    const std::string token = a ? a->accessToken() : std::string();
    if (!file || !a || token.empty() || file->identifier.empty()) {
        const Error e{"Google Drive", 1020, std::nullopt, {}};
        notifyDelegate(WrapperCallback::DidLoadStreamableURL,
                       [&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(std::nullopt, std::nullopt, e); });
        return;
    }
    // No credential in the address: whoever opens it sends the token from getToken.
    const std::string url = api() + "/files/" + esc(file->identifier) + "?alt=media";
    notifyDelegate(WrapperCallback::DidLoadStreamableURL,
                   [&](WrapperPorxyDelegate& d) { d.didLoadStreamableURL(url, file->name, std::nullopt); });
}

void GoogleDocsWrapper::cancelDownload() {
    setCancelled(true);
    stopDownload_.store(true);
}
void GoogleDocsWrapper::cancelUpload() {
    setCancelled(true);
    stopUpload_.store(true);
}
void GoogleDocsWrapper::cancelListContents() {
    setCancelled(true);
    stopList_.store(true);
}
void GoogleDocsWrapper::cancelSearch() {
    setCancelled(true);
    stopSearch_.store(true);
}

}  // namespace bh
