#pragma once
// The upload list: one row per shared item with its progress or its result, and "Done".
#include <memory>

#include "extensions/action/UploadItem.hpp"
#include "platform/kit/Table.hpp"

namespace bh {

class FileUploadViewController;

class FileUploadViewControllerDelegate {
public:
    virtual ~FileUploadViewControllerDelegate() = default;
    virtual void closeFileUploadViewController(FileUploadViewController* controller) = 0;
};

// A row: the base cell's image view and text label are the file's icon and name; the bar shows
// a pending item's progress and the status label a finished item's result.
class FileUploadCell : public kit::TableViewCell {
public:
    static constexpr const char* kCellId = "FileUploadCell";
    FileUploadCell();

    std::weak_ptr<kit::ImageView> fileImageView;
    std::weak_ptr<kit::Label> fileNameLabel;
    std::weak_ptr<kit::ProgressView> progressView;
    std::weak_ptr<kit::Label> stautsLabel;

private:
    std::shared_ptr<kit::ProgressView> bar_ = std::make_shared<kit::ProgressView>();
    std::shared_ptr<kit::Label> status_ = std::make_shared<kit::Label>();
};

class FileUploadViewController : public kit::TableViewController {
public:
    static constexpr const char* kStoryboardId = "FileUploadViewController";

    void setDelegate(std::weak_ptr<FileUploadViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setItems(UploadItemListPtr items) { items_ = std::move(items); }
    const UploadItemListPtr& items() const { return items_; }

    // The row of the item, when it is visible, shows the item's state now.
    void updateProgress(const UploadItemPtr& item);
    void doneAction();
    // Everything a row shows, from the item alone (a reused or redrawn row keeps no old state).
    static void configureCell(FileUploadCell& cell, const UploadItem& item);

    int numberOfRows(kit::TableView& table, int section) override;
    kit::TableViewCellPtr cellForRow(kit::TableView& table, kit::IndexPath indexPath) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void finish();

    std::weak_ptr<FileUploadViewControllerDelegate> delegate_;
    UploadItemListPtr items_ = std::make_shared<UploadItemList>();
};

// Defines the interface file "FileUpload" (its initial screen is the upload list).
void defineFileUploadStoryboard();

}  // namespace bh
