#include "extensions/picker/DocumentPickerViewController.hpp"

#include <sys/stat.h>

#include "core/CommonUtils.hpp"
#include "core/DBManager.hpp"
#include "core/DocumentMeta.hpp"
#include "core/PathSafety.hpp"
#include "core/ServerInfo.hpp"
#include "core/SmbSessions.hpp"
#include "netbios/NbtScanner.hpp"
#include "platform/fs/FileOps.hpp"
#include "platform/kit/Storyboard.hpp"
#include "platform/log/Log.hpp"
#include "ui/FilePickerViewController.hpp"
#include "ui/LocationViewController.hpp"

namespace bh {
namespace {

bool regularFileAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void logFailure(const std::string& what, const std::error_code& ec) {
    platform::log::system("Gleanway: " + what + ": " + ec.message());
}

// Ends the security-scoped access on every way out.
class ScopedAccess {
public:
    explicit ScopedAccess(ext::FileURL url) : url_(std::move(url)), active_(ext::SecurityScope::startAccessing(url_)) {}
    ~ScopedAccess() { stop(); }
    ScopedAccess(const ScopedAccess&) = delete;
    ScopedAccess& operator=(const ScopedAccess&) = delete;
    bool active() const { return active_; }
    void stop() {
        if (active_) ext::SecurityScope::stopAccessing(url_);
        active_ = false;
    }

private:
    ext::FileURL url_;
    bool active_;
};

}  // namespace

void DocumentPickerViewController::prepareForPresentation(std::uint64_t mode) {
    DBManager::sharedDBManager().openDB();
    if (CommonUtils::allowNetworkDiscovery()) rivorido::netbios::NbtScanner::backgroudScan(true);
    mode_ = mode;
    auto location = std::dynamic_pointer_cast<LocationViewController>(
        kit::Storyboard::named("FilePicker")->instantiate(LocationViewController::kStoryboardId));
    if (!location) return;
    location->setDocumentPickerMode(mode);
    location->setFilePickerDelegate(
        std::dynamic_pointer_cast<FilePickerViewControllerDelegate>(shared_from_this()));
    presentViewController(kit::NavigationController::withRoot(location), false, nullptr);
}

void DocumentPickerViewController::dismissGrantingAccessToURL(const std::optional<ext::FileURL>& url) {
    if (dismissed()) return;
    DBManager::sharedDBManager().closeDB();
    closeSMBConnection();
    ext::DocumentPickerExtensionViewController::dismissGrantingAccessToURL(url);
}

void DocumentPickerViewController::closeSMBConnection() { bh::closeSMBConnection(); }

void DocumentPickerViewController::closeFilePickerViewController(FilePickerViewController*) {
    dismissGrantingAccessToURL(std::nullopt);
}

bool DocumentPickerViewController::writeMeta(const BHMetadataPtr& folder,
                                             const std::shared_ptr<ServerInfo>& connection) const {
    if (!folder) return false;
    DocumentMeta meta;
    meta.parentFolderName = folder->name;
    meta.parentFolderPath = folder->path;
    if (!folder->identifier.empty()) meta.parentFolderID = folder->identifier;
    if (connection) meta.serverID = connection->serverID();
    meta.documentPickerMode = mode_;
    const bool ok = DocumentMeta::write(documentStorageURL().path(), meta);
    if (!ok) platform::log::system("Gleanway: meta.plist could not be written");
    return ok;
}

void DocumentPickerViewController::didPickFile(const BHMetadataPtr& r, FilePickerViewController* p) {
    if (!r || !p) return;
    // The name may come from a server: it names one entry of the storage folder or nothing.
    const auto target = PathSafety::appendFileName(documentStorageURL().path(), r->name);
    if (!target) return;
    const bool remote = p->serverInfo() != nullptr;
    const std::string source = remote ? r->localPath : r->path;
    if (!source.empty() && regularFileAt(source)) {
        // Replaced in one step, so a failure leaves the stored file as it was and never a part.
        const std::error_code ec =
            remote ? platform::fs::moveReplaceFile(source, *target) : platform::fs::copyReplace(source, *target);
        if (ec)
            logFailure("cannot place " + r->name, ec);
        else
            writeMeta(p->folderMeta(), p->serverInfo());
    }
    dismissGrantingAccessToURL(ext::FileURL::fileURLWithPath(*target));
}

void DocumentPickerViewController::didPickFolder(const BHMetadataPtr& f, FilePickerViewController* p) {
    if (!f || !p || !originalURL()) return;
    ScopedAccess access(*originalURL());
    if (!access.active()) return;
    ext::FileCoordinator coordinator;
    std::optional<ext::Error> error;
    std::optional<ext::FileURL> granted;
    coordinator.coordinateReading(*originalURL(), ext::FileCoordinator::ReadingOptions::ForUploading, error,
                                  [&](const ext::FileURL& d) {
                                      const auto target =
                                          PathSafety::appendFileName(documentStorageURL().path(), d.lastPathComponent());
                                      if (!target) return;
                                      // Only a regular file is copied (a pipe would block the read).
                                      const std::error_code ec =
                                          regularFileAt(d.path()) ? platform::fs::copyReplace(d.path(), *target)
                                                                  : std::make_error_code(std::errc::invalid_argument);
                                      access.stop();
                                      // A failed copy is not recorded: nothing would be sent but an
                                      // older file of that name.
                                      if (ec)
                                          logFailure("cannot copy " + d.path(), ec);
                                      else
                                          writeMeta(f, p->serverInfo());
                                      granted = ext::FileURL::fileURLWithPath(*target);
                                  });
    if (error) platform::log::system("Gleanway: " + error->description);
    if (granted) dismissGrantingAccessToURL(granted);
}

}  // namespace bh
