#include "extensions/action/ActionViewController.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "core/CommonUtils.hpp"
#include "core/DBManager.hpp"
#include "core/GCD.hpp"
#include "extensions/action/FileUpload.hpp"
#include "netbios/NbtScanner.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Storyboard.hpp"
#include "platform/log/Log.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/wire/SmbConstants.hpp"
#include "ui/FilePickerViewController.hpp"
#include "ui/LocationViewController.hpp"

namespace bh {
namespace {

std::mutex g_clockMutex;
ActionViewController::Clock g_clock;

std::int64_t nowSeconds() {
    std::lock_guard lock(g_clockMutex);
    return g_clock ? g_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The scratch folder is emptied recursively at every start: only ever use a real folder of our
// own, never through a link, and keep it closed to others. A descriptor of it, or -1 with
// `error` set.
int openPrivateFolder(const std::string& folder, std::string& error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errnoText("scratch folder");
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        error = "scratch folder: not owned by this user";
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        error = errnoText("scratch folder");
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void ActionViewController::setClock(Clock clock) {
    std::lock_guard lock(g_clockMutex);
    g_clock = std::move(clock);
}

std::optional<std::string> ActionViewController::writeImageData(const std::string& folder,
                                                                 const std::vector<std::uint8_t>& bytes,
                                                                 std::int64_t secs, std::string& error) {
    Fd dir(openPrivateFolder(folder, error));
    if (dir.get() < 0) return std::nullopt;
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    std::random_device rd;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temp = ".IMG-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd());
        fd = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = errnoText("image file");
        return std::nullopt;
    }
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        errno = writeErrno;
        error = errnoText("image file");
        return std::nullopt;
    }
    // Claim the name without replacing anything: two images of the same second keep their own files.
    const std::string stem = "IMG_" + std::to_string(secs);
    for (int n = 0; n < 10000; ++n) {
        const std::string name = stem + (n == 0 ? std::string() : "_" + std::to_string(n)) + ".jpg";
        if (::renameat2(dir.get(), temp.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) == 0) return folder + "/" + name;
        if (errno == EEXIST) continue;
        // A filesystem without the flag: a hard link is just as exclusive.
        if (errno == EINVAL && ::linkat(dir.get(), temp.c_str(), dir.get(), name.c_str(), 0) == 0) {
            ::unlinkat(dir.get(), temp.c_str(), 0);
            return folder + "/" + name;
        }
        if (errno == EEXIST) continue;
        break;
    }
    error = errnoText("image name");
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return std::nullopt;
}

void ActionViewController::viewDidLoad() {
    setTitle("Bramblehouse Pro");
    preferredContentSize = {480, 640};
    CommonUtils::cleanAppTempDir();
    scratch_ = CommonUtils::getAppTempPath();
    std::string why;
    if (const int fd = openPrivateFolder(scratch_, why); fd >= 0)
        ::close(fd);
    else
        platform::log::system(why);
    DBManager::sharedDBManager().openDB();
    if (CommonUtils::allowNetworkDiscovery()) rivorido::netbios::NbtScanner::backgroudScan(true);

    defineFilePickerStoryboard();
    defineFileUploadStoryboard();
    auto location = std::static_pointer_cast<LocationViewController>(
        kit::Storyboard::named("FilePicker")->instantiate(LocationViewController::kStoryboardId));
    location->setDocumentPickerMode(2);
    location->setFilePickerDelegate(std::static_pointer_cast<ActionViewController>(shared_from_this()));
    nav_ = kit::NavigationController::withRoot(location);
    addChildViewController(nav_);
    view()->addSubview(nav_->view());

    prepareFiles();
}

UploadItemPtr ActionViewController::uploadItemWithFileURL(const ext::FileURL& url) {
    return std::make_shared<UploadItem>(url.lastPathComponent(), url.path());
}

void ActionViewController::prepareFiles() {
    uploadItems_ = std::make_shared<UploadItemList>();
    // Items that arrive while the upload list is shown get their row.
    uploadItems_->setOnAppend([] {
        GCD::doInForeground([] {
            if (auto vc = FileUpload::sharedInstance().uploadViewController()) {
                vc->tableView()->reloadData();
                kit::changed(kit::Change::Content);
            }
        });
    });
    if (!extensionContext_) return;
    for (const auto& input : extensionContext_->inputItems())
        for (const auto& provider : input->attachments()) loadAttachment(provider);
}

void ActionViewController::loadAttachment(const ext::ItemProviderPtr& provider) {
    std::string type;
    for (const char* t : {ext::UTType::FileURL, ext::UTType::Image, ext::UTType::Movie})
        if (provider->hasItemConformingTo(t)) {
            type = t;
            break;
        }
    if (type.empty()) return;  // other attachments are ignored
    const bool image = type == ext::UTType::Image;
    auto items = uploadItems_;
    const std::string scratch = scratch_;
    const std::size_t slot = items->beginLoad();
    provider->loadItem(type, [items, slot, image, scratch](const ext::LoadedItem& loaded, const std::optional<ext::Error>& error) {
        UploadItemPtr item;
        if (error) {
            platform::log::system("load error: " + error->domain + " " + std::to_string(error->code) + " " + error->description);
        } else if (const auto* url = std::get_if<ext::FileURL>(&loaded); url && url->isFileURL()) {
            item = uploadItemWithFileURL(*url);
        } else if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&loaded); bytes && image) {
            std::string why;
            if (auto path = writeImageData(scratch, *bytes, nowSeconds(), why))
                item = uploadItemWithFileURL(ext::FileURL::fileURLWithPath(*path));
            else
                platform::log::system("image not kept: " + why);
        }
        if (!items->endLoad(slot, item) && item) platform::log::system("loaded after the transfer ended: " + item->fileName());
    });
}

void ActionViewController::closeSMBConnection() {
    auto& pool = rivorido::CifsCmdConstants::CONNECTIONS();
    cls::Synchronized hold(pool.monitor);
    for (const auto& transport : pool.items)
        for (const auto& session : transport->sessions()) session->logoff(false);
    pool.items.clear();
}

void ActionViewController::close() {
    if (closed_) return;
    closed_ = true;
    DBManager::sharedDBManager().closeDB();
    closeSMBConnection();
    if (extensionContext_) extensionContext_->completeRequestReturningItems(extensionContext_->inputItems(), nullptr);
}

void ActionViewController::didPickFile(const BHMetadataPtr&, FilePickerViewController*) {}

void ActionViewController::didPickFolder(const BHMetadataPtr& folder, FilePickerViewController* picker) {
    auto items = uploadItems_;
    auto server = picker->serverInfo();
    GCD::doInBackground([items, folder, server] { FileUpload::sharedInstance().uploadItems(items, folder, server); });
    auto list = std::static_pointer_cast<FileUploadViewController>(kit::Storyboard::named("FileUpload")->instantiateInitial());
    list->setItems(items);
    list->setDelegate(std::static_pointer_cast<ActionViewController>(shared_from_this()));
    if (auto nav = picker->navigationController()) nav->pushViewController(list, true);
}

void ActionViewController::closeFilePickerViewController(FilePickerViewController*) { close(); }
void ActionViewController::closeFileUploadViewController(FileUploadViewController*) { close(); }

}  // namespace bh
