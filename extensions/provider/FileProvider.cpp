#include "extensions/provider/FileProvider.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>
#include <climits>
#include <cstdlib>

#include "core/CommonUtils.hpp"
#include "core/DBManager.hpp"
#include "core/DocumentMeta.hpp"
#include "core/PathSafety.hpp"
#include "core/ServerInfo.hpp"
#include "core/ServerInfoService.hpp"
#include "core/SmbSessions.hpp"
#include "core/UnsentJournal.hpp"
#include "core/WrapperPorxy.hpp"
#include "netbios/NbtScanner.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/fs/FileOps.hpp"

namespace bh {
namespace {

std::optional<std::string> realPath(const std::string& path) {
    char buf[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool inside(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// Held for a whole send, so sends of several processes run one after another.
class SendLock {
public:
    explicit SendLock(const std::string& storage) {
        fd_ = ::open((storage + "/.send.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~SendLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    SendLock(const SendLock&) = delete;
    SendLock& operator=(const SendLock&) = delete;

private:
    int fd_ = -1;
};

bool sameContent(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) return false;
    std::vector<char> bx(1 << 16), by(1 << 16);
    for (;;) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
        if (x.gcount() == 0 || !x || !y) return !x && !y;
    }
}

// A copy of the storage file in a private temporary folder, under the name it is sent as: the
// upload and the staging copy are made from it, so a host saving the file again meanwhile (or a
// program writing the staging copy's name) never changes or tears what goes to the server.
class SendSnapshot {
public:
    // The times are the storage file's, which the upload gives the server file.
    SendSnapshot(const std::string& u, const std::string& name) {
        const auto temp = platform::foundation::temporaryPath();
        if (!temp) return;
        std::string dir = *temp + "/send-XXXXXX";
        if (!::mkdtemp(dir.data())) return;
        dir_ = dir;
        const std::string path = dir_ + "/" + name;
        struct stat st {};
        if (::stat(u.c_str(), &st) != 0 || platform::fs::copyNoReplace(u, path)) return;
        path_ = path;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    ~SendSnapshot() {
        if (path_) ::unlink(path_->c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    SendSnapshot(const SendSnapshot&) = delete;
    SendSnapshot& operator=(const SendSnapshot&) = delete;
    const std::optional<std::string>& path() const { return path_; }

private:
    std::string dir_;
    std::optional<std::string> path_;
};

void onMainSync(const std::function<void()>& work) {
    platform::dispatch::Queue::main().sync([&work] { work(); });
}

}  // namespace

FileProvider::FileProvider(std::string providerIdentifier, ext::FileURL documentStorageURL)
    : FileProviderExtension(std::move(providerIdentifier), std::move(documentStorageURL)),
      fileCoordinator_(this->providerIdentifier()) {
    std::optional<ext::Error> error;
    const std::string storage = this->documentStorageURL().path();
    fileCoordinator_.coordinateWriting(ext::FileURL::fileURLWithPath(storage), ext::FileCoordinator::WritingOptions::None,
                                       error, [](const ext::FileURL& url) {
                                           platform::foundation::makePrivateFolders(url.path());
                                       });
}

std::shared_ptr<FileProvider> FileProvider::makeDefault() {
    return std::make_shared<FileProvider>(kProviderIdentifier,
                                          ext::FileURL::fileURLWithPath(DocumentMeta::storageFolderPath()));
}

void FileProvider::tell(const std::string& text) const {
    if (outcome_) outcome_(text);
}

std::chrono::milliseconds FileProvider::stallBound() {
    if (const char* s = std::getenv("BRAMBLEHOUSE_SEND_STALL_SECONDS")) {
        char* end = nullptr;
        const double v = std::strtod(s, &end);
        if (end != s && *end == '\0' && v > 0 && v < 86400) return std::chrono::milliseconds(static_cast<long long>(v * 1000));
    }
    return std::chrono::seconds(120);
}

// ---- Provider operations

void FileProvider::providePlaceholder(const ext::FileURL& url, Completion completion) {
    const ext::FileURL inStorage = documentStorageURL().appending(url.lastPathComponent());
    std::optional<ext::Error> error;
    writePlaceholder(placeholderURLForURL(inStorage), 0, error);
    if (completion) completion(std::nullopt);
}

void FileProvider::startProvidingItem(const ext::FileURL& url, Completion completion) {
    const auto meta = DocumentMeta::read(documentStorageURL().path());
    if (meta && meta->documentPickerMode == 2) uploadLocalFile(url);
    if (completion) completion(std::nullopt);
}

void FileProvider::itemChanged(const ext::FileURL& url) { uploadLocalFile(url); }

void FileProvider::stopProvidingItem(const ext::FileURL& url) {
    struct stat st {};
    // Only a file goes; a folder is nothing this provider put there.
    if (::lstat(url.path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(url.path().c_str());
    providePlaceholder(url, nullptr);
}

// ---- Sending

std::optional<bool> FileProvider::uploadResult() const {
    std::lock_guard lock(resultMutex_);
    return uploadResult_;
}

void FileProvider::setUploadResult(std::optional<bool> result) {
    {
        std::lock_guard lock(resultMutex_);
        uploadResult_ = result;
    }
    resultChanged_.notify_all();
}

void FileProvider::closeSMBConnection() { bh::closeSMBConnection(); }

void FileProvider::uploadLocalFile(const ext::FileURL& url) {
    std::lock_guard one(sendMutex_);
    SendLock across(documentStorageURL().path());
    send(url);
}

void FileProvider::send(const ext::FileURL& url) {
    setUploadResult(std::nullopt);
    const std::string u = url.path();
    const std::string n = url.lastPathComponent();
    const std::string storage = documentStorageURL().path();

    // Only a real file of the storage folder is ever sent: not a folder, a link, a hidden file
    // (placeholders and locks are hidden), "meta.plist", or anything elsewhere.
    struct stat st {};
    const auto realStorage = realPath(storage);
    const auto realParent = realPath(folderOf(u));
    if (!PathSafety::isSafeFileName(n) || n[0] == '.' || n == DocumentMeta::kFileName ||
        ::lstat(u.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !realStorage || realParent != realStorage) {
        tell("kept: not a file of the storage folder: " + u);
        return;
    }
    if (!DocumentMeta::exists(storage)) {
        tell("kept: no meta.plist");
        return;
    }
    const std::optional<DocumentMeta> meta = DocumentMeta::read(storage);
    if (!meta) {
        tell("kept: meta.plist unreadable");
        return;
    }

    std::shared_ptr<ServerInfo> server;
    onMainSync([&] {
        DBManager::sharedDBManager().openDB();
        if (CommonUtils::allowNetworkDiscovery()) rivorido::netbios::NbtScanner::backgroudScan(true);
        if (meta->serverID) server = ServerInfoService::sharedServerInfoService().serverInfoWithServerID(*meta->serverID);
    });

    auto folder = std::make_shared<BHMetadata>();
    folder->name = meta->parentFolderName;
    folder->path = meta->parentFolderPath;
    if (meta->parentFolderID) folder->identifier = *meta->parentFolderID;
    folder->isDir = true;

    if (meta->serverID)
        sendToServer(u, n, *meta, server, folder);
    else
        moveToLocal(u, n, *meta);

    onMainSync([] { DBManager::sharedDBManager().closeDB(); });
    closeSMBConnection();
}

void FileProvider::sendToServer(const std::string& u, const std::string& n, const DocumentMeta& meta,
                                const std::shared_ptr<ServerInfo>& server, const BHMetadataPtr& folder) {
    UnsentJournal journal = UnsentJournal::backup();
    UnsentJournal::Entry entry;
    entry.fileName = n;
    entry.serverID = *meta.serverID;
    entry.parentFolderPath = meta.parentFolderPath;
    entry.parentFolderName = meta.parentFolderName;
    entry.parentFolderID = meta.parentFolderID.value_or("");
    std::optional<SendSnapshot> snapshot;
    if (server) snapshot.emplace(u, n);
    const std::string source = snapshot && snapshot->path() ? *snapshot->path() : u;
    std::error_code stageError;
    const std::optional<std::string> b = journal.stage(source, entry, stageError);
    if (!b) tell("no staging copy of " + n + ": " + stageError.message());

    if (!server) {
        tell("kept: connection gone" + (b ? "; staging copy at " + *b : std::string()));
        return;
    }
    uploadLocalFile(source, server, folder);
    switch (waitForUpload()) {
    case Wait::Succeeded:
        if (b) journal.discard(b->substr(b->rfind('/') + 1));
        // A host may have saved the file again during the send: that newer content stays for
        // its own send.
        if (source != u && !sameContent(u, source)) {
            tell("uploaded " + n + "; kept " + u + ": changed during the send");
            return;
        }
        ::unlink(u.c_str());
        tell("uploaded " + n);
        return;
    case Wait::Stalled:
        // The outcome is unknown: both copies stay.
        tell("failed: no progress; kept " + u + (b ? " and staging copy at " + *b : std::string()));
        return;
    case Wait::Failed:
        // Checked again now: another program may have written that name in "~Backup" meanwhile.
        if (b && sameContent(u, *b)) {
            ::unlink(u.c_str());
            tell("failed: staging copy at " + *b);
        } else {
            tell("failed: kept " + u);
        }
        return;
    }
}

void FileProvider::moveToLocal(const std::string& u, const std::string& n, const DocumentMeta& meta) {
    // The folder named by the shared file must be one of "Documents".
    const auto documents = realPath(CommonUtils::getDocFolderPath());
    const auto target = realPath(meta.parentFolderPath);
    if (!documents || !target || !inside(*target, *documents)) {
        tell("kept: not a folder of Documents: " + meta.parentFolderPath);
        return;
    }
    const auto backup = realPath(CommonUtils::getBackupFolderPath());
    if (backup && *target == *backup && UnsentJournal(*backup).isPending(n)) {
        tell("kept: " + n + " is an unsent copy in ~Backup");
        return;
    }
    const std::string t = *target + "/" + n;
    if (const std::error_code ec = platform::fs::moveReplaceFile(u, t)) {
        tell("kept: cannot move to " + t + ": " + ec.message());
        return;
    }
    tell("moved to " + t);
}

void FileProvider::uploadLocalFile(const std::string& path, const std::shared_ptr<ServerInfo>& server,
                                   const BHMetadataPtr& folder) {
    {
        std::lock_guard lock(resultMutex_);
        lastProgress_ = std::chrono::steady_clock::now();
    }
    proxy_ = WrapperPorxy::initWithServerInfo(server);
    proxy_->startUploadLocalFile(
        path, folder, 0,
        [this](const std::optional<std::string>&, const OptionalError& error) { setUploadResult(!error); },
        [this](std::int64_t, std::int64_t) {
            std::lock_guard lock(resultMutex_);
            lastProgress_ = std::chrono::steady_clock::now();
        });
}

FileProvider::Wait FileProvider::waitForUpload() {
    const auto bound = stallBound();
    std::unique_lock lock(resultMutex_);
    for (;;) {
        if (uploadResult_) return *uploadResult_ ? Wait::Succeeded : Wait::Failed;
        if (std::chrono::steady_clock::now() - lastProgress_ >= bound) break;
        resultChanged_.wait_for(lock, std::chrono::milliseconds(500));
    }
    lock.unlock();
    if (proxy_) proxy_->cancel();
    // A result that came in while cancelling still counts.
    if (auto r = uploadResult()) return *r ? Wait::Succeeded : Wait::Failed;
    return Wait::Stalled;
}

}  // namespace bh
