#include "extensions/action/FileUploadViewController.hpp"

#include "core/CommonUtils.hpp"
#include "core/LocalizedUtils.hpp"
#include "extensions/action/FileUpload.hpp"
#include "platform/kit/Alert.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Storyboard.hpp"

namespace bh {
namespace {

std::string text(const char* key, const char* fallback) { return LocalizedUtils::localizedStringForKey(key, fallback); }

}  // namespace

FileUploadCell::FileUploadCell() : kit::TableViewCell(Style::Default, kCellId) {
    fileImageView = imageView();
    fileNameLabel = textLabel();
    addSubview(bar_);
    addSubview(status_);
    progressView = bar_;
    stautsLabel = status_;
    status_->hidden = true;
}

void FileUploadViewController::viewDidLoad() {
    setTitle(text("ext.transfer", "File Transfer"));
    navigationItem().setHidesBackButton(true);
    std::weak_ptr<FileUploadViewController> weak =
        std::static_pointer_cast<FileUploadViewController>(shared_from_this());
    navigationItem().setRightBarButtonItem(
        kit::BarButtonItem::withTitle(text("done", "Done"), kit::BarButtonItem::Style::Done, [weak] {
            if (auto self = weak.lock()) self->doneAction();
        }));
}

void FileUploadViewController::viewWillAppear(bool) {
    FileUpload::sharedInstance().setUploadViewController(
        std::static_pointer_cast<FileUploadViewController>(shared_from_this()));
    // Items may have arrived while the list was not shown.
    tableView()->reloadData();
}

void FileUploadViewController::viewWillDisappear(bool) { FileUpload::sharedInstance().unregisterUploadViewController(this); }

int FileUploadViewController::numberOfRows(kit::TableView&, int) { return static_cast<int>(items_->size()); }

void FileUploadViewController::configureCell(FileUploadCell& cell, const UploadItem& item) {
    cell.imageView()->image = kit::Image::named(CommonUtils::iconFileName(item.fileName()));
    cell.textLabel()->text = item.fileName();
    auto bar = cell.progressView.lock();
    auto status = cell.stautsLabel.lock();
    if (!bar || !status) return;
    if (const auto result = item.uploadResult()) {
        bar->hidden = true;
        status->hidden = false;
        if (*result) {
            status->text = text("trans.finished.message", "Finished");
        } else {
            const auto error = item.error();
            status->text = text("trans.failed.colon.message", "Failed:") + (error ? error->localizedDescription() : std::string());
        }
    } else {
        bar->hidden = false;
        bar->progress = static_cast<float>(item.progress());
        status->hidden = true;
        status->text.reset();
    }
}

kit::TableViewCellPtr FileUploadViewController::cellForRow(kit::TableView& table, kit::IndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<FileUploadCell>(table.dequeueReusableCell(FileUploadCell::kCellId, indexPath));
    if (!cell) cell = std::make_shared<FileUploadCell>();
    if (auto item = items_->at(static_cast<std::size_t>(indexPath.row))) configureCell(*cell, *item);
    return cell;
}

void FileUploadViewController::updateProgress(const UploadItemPtr& item) {
    kit::assertMainThread("FileUploadViewController::updateProgress");
    const int row = items_->indexOf(item);
    if (row < 0) return;
    auto& table = *tableView();
    bool visible = false;
    for (auto ip : table.visibleIndexPaths()) visible = visible || ip.row == row;
    if (!visible) return;  // the row gets its state when it is shown
    if (auto cell = std::dynamic_pointer_cast<FileUploadCell>(table.cellForRow({0, row}))) configureCell(*cell, *item);
    kit::changed(item->uploadResult() ? kit::Change::Content : kit::Change::Progress);
}

void FileUploadViewController::finish() {
    FileUpload::sharedInstance().cancelUpload();
    if (auto d = delegate_.lock()) d->closeFileUploadViewController(this);
}

void FileUploadViewController::doneAction() {
    if (items_->allFinished()) {
        finish();
        return;
    }
    auto alert = kit::AlertController::make(text("ext.cancel_transfer", "Cancel Transfer"),
                                            text("ext.cancel_transfer_message", "Cancel Transfer"),
                                            kit::AlertController::Style::Alert);
    std::weak_ptr<FileUploadViewController> weak =
        std::static_pointer_cast<FileUploadViewController>(shared_from_this());
    alert->addAction({text("yes", "Yes"), kit::AlertAction::Style::Destructive, [weak](const kit::AlertAction&) {
                          if (auto self = weak.lock()) self->finish();
                      }});
    alert->addAction({text("no", "No"), kit::AlertAction::Style::Default, [](const kit::AlertAction&) {}});
    presentViewController(alert, true, nullptr);
}

void defineFileUploadStoryboard() {
    kit::Storyboard::Definition d;
    d.screens[FileUploadViewController::kStoryboardId] = [] { return std::make_shared<FileUploadViewController>(); };
    d.cells[FileUploadCell::kCellId] = [](const std::string&) { return std::make_shared<FileUploadCell>(); };
    d.initial = FileUploadViewController::kStoryboardId;
    kit::Storyboard::define("FileUpload", std::move(d));
}

}  // namespace bh
