/*
 * Shows one folder, local or on a server, and lets the user pick a file or a folder in it.
 * viewDidLoad() chooses between loadContents() for the local disk and loadRemoteContents(), whose
 * reply reaches listed() on the main queue. Tapping a folder pushes another picker with the same
 * server, mode and delegate; tapping a remote file downloads it before the delegate hears of it.
 * serverInfo_ is shared by the pushed pickers, so a login typed in one also serves the next.
 * cancelled_ makes late replies harmless once the view is going away.
 */
#include "ui/FilePickerViewController.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/CommonUtils.hpp"
#include "core/FileService.hpp"
#include "core/LocalizedUtils.hpp"
#include "core/PathSafety.hpp"
#include "core/ServerInfo.hpp"
#include "core/ServerInfoService.hpp"
#include "core/StringUtils.hpp"
#include "platform/kit/Alert.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Storyboard.hpp"
#include "ui/SortKey.hpp"

namespace bh {
namespace {

// These numbers are compared with ServerInfo::protocolType(). SMB gets the login prompt after a
// failed listing; both are saved after a successful one.
constexpr std::int32_t kSmb = 3;
constexpr std::int32_t kWebDav = 6;
constexpr const char* kUserKey = "SMB_USER_NAME_KEY";
constexpr const char* kPasswordKey = "SMB_PASSWORD_KEY_2";
// The temporary pair holds what the user typed in the login alert, beside the saved pair above.
// listed() removes it when an SMB listing fails.
constexpr const char* kTempUserKey = "SMB_TEMP_LOGIN_NAME_KEY";
constexpr const char* kTempPasswordKey = "SMB_TEMP_LOGIN_PASSWD_KEY";

std::string text(const char* key, const char* fallback) { return LocalizedUtils::localizedStringForKey(key, fallback); }

// A wrapper may report on its own thread; screen work always happens on the main queue.
void onMain(std::function<void()> work) {
    // On the main thread the work runs at once, before onMain() returns; from any other thread it
    // is queued. A caller must therefore have its own state ready before it starts something that
    // may report back.
    if (kit::RunLoop::isMainThread())
        work();
    else
        kit::RunLoop::post(std::move(work));
}

// Decides whether a failed SMB listing leads to the login alert or to a plain error. Other codes
// end in showErrorWithTitle().
bool asksForLogin(std::int64_t code) { return code == 3 || code == 223331 || code == 13 || code == 1 || code == 22; }

}  // namespace

// ---- Loading

void FilePickerViewController::viewDidLoad() {
    dateFormatter_.setDateStyle(kit::DateFormatter::Style::Medium);
    dateFormatter_.setTimeStyle(kit::DateFormatter::Style::Short);
    if (folderMeta_) setTitle(folderMeta_->name);
    // Modes 2 and 3 pick a folder and get a toolbar with both buttons. In the other modes a Cancel
    // button in the navigation bar is enough, because the choice is made by tapping a row.
    if (documentPickerMode_ == 2 || documentPickerMode_ == 3) {
        loadToolbar();
    } else {
        // The button's action holds the controller weakly: the controller owns the button, so a
        // strong reference would keep both alive for good.
        std::weak_ptr<ViewController> weak = weak_from_this();
        navigationItem().setRightBarButtonItem(
            kit::BarButtonItem::withTitle(text("cancel", "Cancel"), kit::BarButtonItem::Style::Plain, [weak] {
                if (auto self = std::static_pointer_cast<FilePickerViewController>(weak.lock())) self->cancelAction();
            }));
    }
    if (serverInfo_)
        loadRemoteContents();
    else
        loadContents();
}

// Builds the toolbar for picking a folder. Mode 2 offers "Save to here" and mode 3 "Move to here";
// both call pickFolder(), and the delegate gets the folder shown, not a selected row.
void FilePickerViewController::loadToolbar() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<FilePickerViewController>(weak.lock()); };
    auto cancel = kit::BarButtonItem::withTitle(text("cancel", "Cancel"), kit::BarButtonItem::Style::Plain, [self] {
        if (auto s = self()) s->cancelAction();
    });
    const std::string pickTitle =
        documentPickerMode_ == 2 ? text("ext.save_here", "Save to here") : text("ext.move_here", "Move to here");
    auto pick = kit::BarButtonItem::withTitle(pickTitle, kit::BarButtonItem::Style::Plain, [self] {
        if (auto s = self()) s->pickFolder();
    });
    setToolbarItems({kit::BarButtonItem::flexibleSpace(), cancel, kit::BarButtonItem::flexibleSpace(), pick,
                     kit::BarButtonItem::flexibleSpace()},
                    false);
    if (auto nav = navigationController()) nav->setToolbarHidden(false, false);
}

// Lists a local folder synchronously. Errors are not shown: a folder that cannot be opened, or an
// empty path, gives an empty table, and an error halfway keeps the entries read so far.
void FilePickerViewController::loadContents() {
    MetadataList list;
    const std::string folder = folderMeta_ ? folderMeta_->path : std::string();
    std::error_code ec;
    FileService& files = FileService::sharedFileService();
    // The error_code forms do not throw. ec is tested before the iterator is used, and increment()
    // reports a failed step through it too.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;  // hidden
        struct stat st {};
        // stat() follows links, so a link to a folder is listed as a folder and a link whose
        // target is gone is skipped.
        if (::stat(path.c_str(), &st) != 0) continue;
        auto m = std::make_shared<BHMetadata>();
        m->path = path;
        m->localPath = path;
        m->name = name;
        m->isLocalFile = true;
        m->fileExtension = StringUtils::pathExtension(path);
        m->fileType = files.getFileType(name);
        m->isDir = S_ISDIR(st.st_mode);
        // Folders keep no size, and cellForRow() then leaves the size out of the detail text.
        if (!m->isDir) m->fileSizeInBytes = static_cast<std::int64_t>(st.st_size);
        // Milliseconds since the epoch: 1700000000 s and 250000000 ns give 1700000000250.
        m->timestamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        list.push_back(std::move(m));
    }
    // sortContents() returns its own argument by reference, so this moves out of the local list,
    // which is not used again.
    contents_ = std::move(sortContents(list));
    tableView()->reloadData();
}

// Starts an asynchronous listing of folderMeta_. It runs once at load and again after each login
// attempt, so it replaces the earlier proxy and takes a leftover spinner off the view first.
void FilePickerViewController::loadRemoteContents() {
    wrapperProxy_ = WrapperPorxy::initWithServerInfo(serverInfo_);
    auto v = view();
    if (spinner_) spinner_->removeFromSuperview();
    spinner_ = kit::ProgressHUD::initWithView(v);
    spinner_->center = {v->bounds.size.width / 2, v->bounds.size.height / 2};
    // The spinner is in place before the request starts, because the reply may come on this thread
    // during the call and listed() has to find the spinner to remove it.
    spinner_->show(true);
    v->addSubview(spinner_);

    std::weak_ptr<ViewController> weak = weak_from_this();
    wrapperProxy_->contentsOfDirectoryAtPath(folderMeta_, [weak](const std::optional<MetadataList>& contents,
                                                                 const OptionalError& error) {
        // Copies contents and error into the closure, since the references are only good during
        // the callback while the work may run later. The weak pointer covers a picker that has
        // been closed in the meantime.
        onMain([weak, contents, error] {
            if (auto self = std::static_pointer_cast<FilePickerViewController>(weak.lock())) self->listed(contents, error);
        });
    });
}

// Takes the result of a listing on the main queue. On failure the table is emptied and the user is
// asked for a login or shown the error; on success the server's settings are saved and the rows
// are shown.
void FilePickerViewController::listed(const std::optional<MetadataList>& contents, const OptionalError& error) {
    if (cancelled_) return;
    if (spinner_) {
        spinner_->removeFromSuperview();
        spinner_.reset();
    }
    const std::int32_t type = serverInfo_ ? serverInfo_->protocolType() : 0;
    if (error) {
        contents_.clear();
        tableView()->reloadData();
        if (type == kSmb) {
            // Throws away the login that has just failed and puts the saved pair back before the
            // alert is built. The order matters: askForUserPasswordWithMessage() fills its fields
            // from the saved pair, which would otherwise still be the rejected one.
            serverInfo_->removeObjectForKey(kTempUserKey);
            serverInfo_->removeObjectForKey(kTempPasswordKey);
            restorePairAfterFailedSave();
            if (asksForLogin(error->code)) {
                askForUserPasswordWithMessage(error->code == 223331
                                                  ? text("wrapper.permission.denied", "Permission Denied")
                                                  : error->localizedDescription());
                return;
            }
        }
        showErrorWithTitle(text("error", "Error"), error->localizedDescription());
        return;
    }
    // Cleared only on success. Left set, a later failure would bring back the old pair over the
    // one that worked.
    pairBeforeSave_.reset();  // the pair given with "Save & Login" worked: it may be stored now
    if (type == kSmb || type == kWebDav) ServerInfoService::sharedServerInfoService().saveOrUpdateServerInfo(serverInfo_);
    MetadataList list = contents.value_or(MetadataList{});
    contents_ = std::move(sortContents(list));
    tableView()->reloadData();
}

// Undoes the change that "Save & Login" made to serverInfo_ before the listing proved it right.
// Does nothing when no such change is pending, so it may be called after any failure.
void FilePickerViewController::restorePairAfterFailedSave() {
    if (!pairBeforeSave_) return;
    serverInfo_->setValue(pairBeforeSave_->first, kUserKey);
    serverInfo_->setValue(pairBeforeSave_->second, kPasswordKey);
    pairBeforeSave_.reset();
}

// Sorts in place, folders first and then by name. The sort key of each name is built once and kept
// in Entry, not rebuilt at each comparison. A null element sorts like a file with an empty name.
MetadataList& FilePickerViewController::sortContents(MetadataList& contents) {
    struct Entry {
        SortKey key;
        bool isDir;
        std::size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i)
        entries.push_back({SortKey(contents[i] ? contents[i]->name : std::string()),
                           contents[i] && contents[i]->isDir, i});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.isDir != b.isDir) return a.isDir;
        const int c = SortKey::compare(a.key, b.key);
        // Equal names fall back on their original position, which gives std::sort a fixed result:
        // two entries with equal keys at indexes 2 and 5 stay in that order.
        return c != 0 ? c < 0 : a.index < b.index;
    });
    MetadataList sorted;
    sorted.reserve(contents.size());
    // Each index occurs once in entries, so each pointer is moved exactly once.
    for (const Entry& e : entries) sorted.push_back(std::move(contents[e.index]));
    contents = std::move(sorted);
    return contents;
}

// ---- Rows

int FilePickerViewController::numberOfRows(kit::TableView&, int) { return static_cast<int>(contents_.size()); }

// Fills a cell that may have shown another row before. Both branches therefore set the image and
// the accessory; leaving out None for files would keep the arrow of a folder shown earlier.
kit::TableViewCellPtr FilePickerViewController::cellForRow(kit::TableView& table, kit::IndexPath ip) {
    kit::TableViewCellPtr cell = table.dequeueReusableCell(kCellId, ip);
    if (!cell) cell = std::make_shared<kit::TableViewCell>(kit::TableViewCell::Style::Subtitle, kCellId);
    // A row outside the list gets the cell without new contents.
    if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= contents_.size()) return cell;
    const BHMetadata& m = *contents_[static_cast<std::size_t>(ip.row)];
    cell->textLabel()->text = m.name;
    std::string detail = m.timestamp ? dateFormatter_.string(*m.timestamp) : std::string();
    if (m.fileSizeInBytes) detail += "  " + CommonUtils::readableFileSize(*m.fileSizeInBytes);
    if (cell->detailTextLabel()) cell->detailTextLabel()->text = detail;
    if (m.isDir) {
        cell->imageView()->image = kit::Image::named("folder.png");
        cell->accessoryType = kit::TableViewCell::Accessory::DisclosureIndicator;
    } else {
        cell->imageView()->image = kit::Image::named(CommonUtils::iconFileName(m.name));
        cell->accessoryType = kit::TableViewCell::Accessory::None;
    }
    return cell;
}

// Opens a folder in a new picker on top of the given controller. Nothing happens if the storyboard
// gives no picker or there is no navigation controller. The setters come before the push because
// viewDidLoad() reads the folder, the server and the mode.
void FilePickerViewController::pushPicker(kit::ViewController& from, const BHMetadataPtr& folder,
                                          const std::shared_ptr<ServerInfo>& info, std::uint64_t mode,
                                          const std::weak_ptr<FilePickerViewControllerDelegate>& delegate) {
    auto board = from.storyboard() ? from.storyboard() : kit::Storyboard::named("FilePicker");
    auto next = board ? std::dynamic_pointer_cast<FilePickerViewController>(board->instantiate(kStoryboardId)) : nullptr;
    auto nav = from.navigationController();
    if (!next || !nav) return;
    next->setFolderMeta(folder);
    next->setServerInfo(info);
    next->setDocumentPickerMode(mode);
    next->setDelegate(delegate);
    nav->pushViewController(next, true);
}

// Folders open in every mode. Files react only in modes 0 and 1: a local file goes straight to the
// delegate, a remote one is downloaded first.
void FilePickerViewController::didSelectRow(kit::TableView&, kit::IndexPath ip) {
    if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= contents_.size()) return;
    BHMetadataPtr r = contents_[static_cast<std::size_t>(ip.row)];
    if (r->isDir) {
        pushPicker(*this, r, serverInfo_, documentPickerMode_, delegate_);
        return;
    }
    if (documentPickerMode_ != 0 && documentPickerMode_ != 1) return;
    if (!serverInfo_) {
        if (auto d = delegate()) d->didPickFile(r, this);
        return;
    }
    // The name comes from the server and becomes a file in "~Backup" (and later in the storage
    // folder): one that would name anything else is refused here, visibly.
    if (!PathSafety::isSafeFileName(r->name)) {
        showErrorWithTitle(text("error", "Error"), WrapperPorxy::unsafePathError().localizedDescription());
        return;
    }
    downloadFile(r);
}

void FilePickerViewController::pickFolder() {
    if (auto d = delegate()) d->didPickFolder(folderMeta_, this);
}

void FilePickerViewController::cancelAction() {
    if (auto d = delegate()) d->closeFilePickerViewController(this);
}

// ---- Download

void FilePickerViewController::downloadFile(const BHMetadataPtr& r) {
    // Set before the download starts, since both callbacks ignore everything while it is true.
    cancelled_ = false;
    showProgressView();
    downloadWrapperProxy_ = WrapperPorxy::initWithServerInfo(serverInfo_);
    downloadWrapperProxy_->setSaveToFolder(CommonUtils::getBackupFolderPath());
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<FilePickerViewController>(weak.lock()); };
    downloadWrapperProxy_->downloadWithMetadata(
        r,
        [self, r](const std::optional<std::string>& path, const OptionalError& error) {
            onMain([self, r, path, error] {
                auto s = self();
                if (!s || s->cancelled_) return;
                s->hideProgressView();
                if (error || !path) return;  // a failed download shows nothing more
                r->localPath = *path;
                if (auto d = s->delegate()) d->didPickFile(r, s.get());
            });
        },
        [self](std::int64_t done, std::int64_t total) {
            onMain([self, done, total] {
                auto s = self();
                // A total of zero or less would make the fraction meaningless, so such reports are
                // skipped, as are those that arrive after the bar is gone. 512 of 2048 bytes sets
                // the bar to 0.25.
                if (!s || s->cancelled_ || !s->hud_ || total <= 0) return;
                s->hud_->setProgress(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
            });
        });
}

// Puts the progress bar over the navigation controller's view if there is one, else over this
// view. A bar left from an earlier download is taken away first, so there is one at a time.
void FilePickerViewController::showProgressView() {
    auto nav = navigationController();
    auto over = nav ? nav->view() : view();
    if (hud_) hud_->removeFromSuperview();
    hud_ = kit::ProgressHUD::initWithView(over);
    over->addSubview(hud_);
    hud_->removeFromSuperViewOnHide = true;
    hud_->setMode(kit::ProgressHUD::Mode::DeterminateHorizontalBar);
    hud_->setDetailsLabelText(text("detail.downloading", "Downloading"));
    std::weak_ptr<ViewController> weak = weak_from_this();
    hud_->setButton(kit::ProgressHUD::Button{text("cancel", "Cancel"), kit::Font::boldSystem(14), [weak] {
                                                 if (auto s = std::static_pointer_cast<FilePickerViewController>(weak.lock()))
                                                     s->stopDownloadingFile();
                                             }});
    hud_->show(true);
}

// The hide is animated and the view removes itself afterwards, as set in showProgressView().
// Dropping the pointer at once makes late progress reports find no bar.
void FilePickerViewController::hideProgressView() {
    if (hud_) hud_->hide(true);
    hud_.reset();
}

// Runs from the Cancel button of the progress bar. The download is cancelled before its target is
// removed, and an error from the removal, such as a file that was never created, is ignored.
void FilePickerViewController::stopDownloadingFile() {
    if (downloadWrapperProxy_) {
        downloadWrapperProxy_->cancel();
        // A wrapper may leave what it wrote so far; the user asked for no file. Writes still on
        // their way go to the open, now unlinked, file.
        if (const auto target = downloadWrapperProxy_->downloadTarget()) {
            std::error_code ec;
            std::filesystem::remove(*target, ec);
        }
    }
    hideProgressView();
}

// The flag is set before the proxies are cancelled, so a callback that cancel() itself triggers is
// already ignored.
void FilePickerViewController::viewWillDisappear(bool) {
    cancelled_ = true;
    if (wrapperProxy_) wrapperProxy_->cancel();
    if (downloadWrapperProxy_) downloadWrapperProxy_->cancel();
    if (hud_) hud_->removeFromSuperview();
}

// ---- Alerts

void FilePickerViewController::askForUserPasswordWithMessage(const std::string& message) {
    // Drops the session object held by the server info before a new attempt, whichever button is
    // pressed.
    serverInfo_->setDavSession(nullptr);
    auto alert = kit::AlertController::make(text("serverfolder.login.title", "Login"), message,
                                            kit::AlertController::Style::Alert);
    const auto user = serverInfo_->valueForKey(kUserKey);
    const auto password = serverInfo_->valueForKey(kPasswordKey);
    alert->addTextField([&](kit::TextField& f) {
        f.placeholder = "User name";
        if (user) f.text = *user;
    });
    alert->addTextField([&](kit::TextField& f) {
        f.placeholder = "Password";
        f.secureTextEntry = true;
        if (password) f.text = *password;
    });
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // The actions belong to the alert, so capturing it strongly in them would make a cycle that
    // never ends. If it is gone, typed() returns two empty strings.
    std::weak_ptr<kit::AlertController> weakAlert = alert;
    auto typed = [weakAlert] {
        std::pair<std::string, std::string> pair;
        if (auto a = weakAlert.lock(); a && a->textFields().size() >= 2)
            pair = {a->textFields()[0]->text, a->textFields()[1]->text};
        return pair;
    };
    auto self = [weakSelf] { return std::static_pointer_cast<FilePickerViewController>(weakSelf.lock()); };
    // "Login" keeps the typed pair for this process only; "Save & Login" also makes it the saved
    // pair, which reaches the store once the listing that follows succeeds.
    auto login = [self, typed](bool save) {
        return [self, typed, save](const kit::AlertAction&) {
            auto s = self();
            if (!s) return;
            auto [u, p] = typed();
            s->serverInfo_->setValue(u, kTempUserKey);
            s->serverInfo_->setValue(p, kTempPasswordKey);
            if (save) {
                // Remembers the saved pair only if none is pending. A second "Save & Login" before
                // the first is settled must not take the unproven pair for the original. Values
                // that were not set are remembered as such.
                if (!s->pairBeforeSave_)
                    s->pairBeforeSave_.emplace(s->serverInfo_->valueForKey(kUserKey),
                                               s->serverInfo_->valueForKey(kPasswordKey));
                s->serverInfo_->setValue(u, kUserKey);
                s->serverInfo_->setValue(p, kPasswordKey);
            }
            // Comes last because the new proxy is made from serverInfo_, which must hold the typed
            // pair by then.
            s->loadRemoteContents();
        };
    };
    alert->addAction(kit::AlertAction(text("serverfolder.login", "Login"), kit::AlertAction::Style::Default, login(false)));
    alert->addAction(
        kit::AlertAction(text("serverfolder.save_login", "Save & Login"), kit::AlertAction::Style::Default, login(true)));
    alert->addAction(kit::AlertAction(text("cancel", "Cancel"), kit::AlertAction::Style::Cancel, nullptr));
    presentViewController(alert, true, nullptr);
}

void FilePickerViewController::showErrorWithTitle(const std::string& title, const std::string& message) {
    auto alert = kit::AlertController::make(title, message, kit::AlertController::Style::Alert);
    alert->addAction(kit::AlertAction(text("ok", "OK"), kit::AlertAction::Style::Default, nullptr));
    presentViewController(alert, true, nullptr);
}

}  // namespace bh
