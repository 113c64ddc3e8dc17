#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/BHMetadata.hpp"
#include "core/WrapperPorxy.hpp"
#include "platform/kit/DateFormatter.hpp"
#include "platform/kit/ProgressHUD.hpp"
#include "platform/kit/Table.hpp"
#include "ui/FilePickerViewControllerDelegate.hpp"

namespace bh {

class ServerInfo;

// Browses one folder of the device or of a saved connection and pushes itself for each subfolder.
// Modes 0 and 1 pick a touched file (a remote one is downloaded into "~Backup" first); modes 2
// and 3 pick the folder shown from the toolbar. A failed SMB listing may ask for a login; a
// successful SMB or WebDAV listing saves the connection.
class FilePickerViewController : public kit::TableViewController {
public:
    static constexpr const char* kStoryboardId = "FilePickerViewController";
    static constexpr const char* kCellId = "FileCell";

    void setFolderMeta(BHMetadataPtr folder) { folderMeta_ = std::move(folder); }
    const BHMetadataPtr& folderMeta() const { return folderMeta_; }
    void setServerInfo(std::shared_ptr<ServerInfo> info) { serverInfo_ = std::move(info); }
    const std::shared_ptr<ServerInfo>& serverInfo() const { return serverInfo_; }
    void setDocumentPickerMode(std::uint64_t mode) { documentPickerMode_ = mode; }
    std::uint64_t documentPickerMode() const { return documentPickerMode_; }
    void setDelegate(std::weak_ptr<FilePickerViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    const MetadataList& contents() const { return contents_; }
    bool cancelled() const { return cancelled_; }
    const kit::ProgressHUDPtr& hud() const { return hud_; }
    const kit::ProgressHUDPtr& listingIndicator() const { return spinner_; }

    void loadContents();
    void loadRemoteContents();
    // Folders first, then by name (see SortKey); in place, and returned.
    static MetadataList& sortContents(MetadataList& contents);
    void askForUserPasswordWithMessage(const std::string& message);
    void showErrorWithTitle(const std::string& title, const std::string& message);
    void downloadFile(const BHMetadataPtr& file);
    void showProgressView();
    void hideProgressView();
    void stopDownloadingFile();
    void loadToolbar();
    void pickFolder();
    void cancelAction();

    // A new folder picker from the "FilePicker" interface file, pushed on `from`'s navigation.
    static void pushPicker(kit::ViewController& from, const BHMetadataPtr& folder, const std::shared_ptr<ServerInfo>& info,
                           std::uint64_t mode, const std::weak_ptr<FilePickerViewControllerDelegate>& delegate);

    // Table
    int numberOfRows(kit::TableView& table, int section) override;
    kit::TableViewCellPtr cellForRow(kit::TableView& table, kit::IndexPath indexPath) override;
    void didSelectRow(kit::TableView& table, kit::IndexPath indexPath) override;

    // Lifecycle
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

private:
    void listed(const std::optional<MetadataList>& contents, const OptionalError& error);
    void restorePairAfterFailedSave();
    std::shared_ptr<FilePickerViewControllerDelegate> delegate() const { return delegate_.lock(); }

    bool cancelled_ = false;
    std::weak_ptr<FilePickerViewControllerDelegate> delegate_;
    BHMetadataPtr folderMeta_;
    std::shared_ptr<ServerInfo> serverInfo_;
    std::uint64_t documentPickerMode_ = 0;
    MetadataList contents_;
    kit::DateFormatter dateFormatter_;
    std::shared_ptr<WrapperPorxy> wrapperProxy_;
    std::shared_ptr<WrapperPorxy> downloadWrapperProxy_;
    kit::ProgressHUDPtr hud_;
    kit::ProgressHUDPtr spinner_;
    // The saved pair as it was before "Save & Login" replaced it in memory; put back unless the
    // listing that followed succeeds, so a failed attempt never reaches the store later.
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> pairBeforeSave_;
};

}  // namespace bh
