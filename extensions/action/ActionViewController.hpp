#pragma once
// The principal class of the action extension: turns the shared items into upload items, lets
// the user choose "Local" or a folder of a saved connection, sends the items there one after
// another while the upload list shows their progress, and completes the request.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extensions/action/FileUploadViewController.hpp"
#include "extensions/action/UploadItem.hpp"
#include "platform/ext/Ext.hpp"
#include "platform/kit/ViewController.hpp"
#include "ui/FilePickerViewControllerDelegate.hpp"

namespace bh {

class ActionViewController : public kit::ViewController,
                             public FilePickerViewControllerDelegate,
                             public FileUploadViewControllerDelegate {
public:
    void setExtensionContext(std::shared_ptr<ext::ExtensionContext> context) { extensionContext_ = std::move(context); }
    const std::shared_ptr<ext::ExtensionContext>& extensionContext() const { return extensionContext_; }
    const UploadItemListPtr& uploadItems() const { return uploadItems_; }
    const std::shared_ptr<kit::NavigationController>& pickerNavigation() const { return nav_; }

    void viewDidLoad() override;
    void prepareFiles();
    static UploadItemPtr uploadItemWithFileURL(const ext::FileURL& url);
    // Logs off every SMB session of every pooled transport and empties the pool.
    static void closeSMBConnection();
    // Closes the database and the SMB sessions, then completes the request with the input items
    // unchanged (once).
    void close();

    void didPickFile(const BHMetadataPtr& file, FilePickerViewController* picker) override;
    void didPickFolder(const BHMetadataPtr& folder, FilePickerViewController* picker) override;
    void closeFilePickerViewController(FilePickerViewController* picker) override;
    void closeFileUploadViewController(FileUploadViewController* controller) override;

    // Seconds since 1970 for the names of images shared as bytes (tests set a fixed clock).
    using Clock = std::function<std::int64_t()>;
    static void setClock(Clock clock);
    // Writes the bytes into `folder` (a private folder of this user, not a link) as
    // "IMG_<secs>.jpg", or "IMG_<secs>_1.jpg" and on when that name is taken; never over a
    // file. The path, or none with `error` set.
    static std::optional<std::string> writeImageData(const std::string& folder, const std::vector<std::uint8_t>& bytes,
                                                     std::int64_t secs, std::string& error);

private:
    void loadAttachment(const ext::ItemProviderPtr& provider);

    std::shared_ptr<ext::ExtensionContext> extensionContext_;
    UploadItemListPtr uploadItems_ = std::make_shared<UploadItemList>();
    std::shared_ptr<kit::NavigationController> nav_;
    std::string scratch_;
    bool closed_ = false;
};

}  // namespace bh
