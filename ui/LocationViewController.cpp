/*
 * Turns the saved connections into table rows and a touched row into a pushed folder picker. The
 * list is filled when the view loads. Section 0 holds the single local row, and section 1 mirrors
 * serverInfos_, so a row number there is also an index into that vector. The mode and the delegate
 * are only passed along, so the pushed picker reports its result directly and just the cancel
 * button reports from here.
 */
#include "ui/LocationViewController.hpp"

#include "core/CommonUtils.hpp"
#include "core/FileService.hpp"
#include "core/LocalizedUtils.hpp"
#include "core/ServerInfo.hpp"
#include "core/ServerInfoService.hpp"
#include "core/WrapperPorxy.hpp"
#include "platform/kit/Storyboard.hpp"
#include "ui/FilePickerViewController.hpp"

namespace bh {

void LocationViewController::viewDidLoad() {
    setTitle("Bramblehouse");
    // The button's action holds the controller weakly; a strong capture would let the button keep
    // alive the controller it belongs to.
    std::weak_ptr<ViewController> weak = weak_from_this();
    navigationItem().setRightBarButtonItem(kit::BarButtonItem::withTitle(
        LocalizedUtils::localizedStringForKey("cancel", "Cancel"), kit::BarButtonItem::Style::Plain, [weak] {
            if (auto self = std::static_pointer_cast<LocationViewController>(weak.lock())) self->cancelAction();
        }));
    loadServerInfos();
}

void LocationViewController::loadServerInfos() {
    // Clearing first makes a second call rebuild the list instead of appending duplicates.
    serverInfos_.clear();
    for (const auto& info : ServerInfoService::sharedServerInfoService().allServerInfos()) {
        const std::int32_t type = info->protocolType();
        // Connections of other types are dropped here rather than at display time, which keeps
        // rows and vector indexes equal.
        if (type == 3 || type == 7 || type == 6) serverInfos_.push_back(info);
    }
    tableView()->reloadData();
}

void LocationViewController::cancelAction() {
    // The delegate is held weakly, so cancelling after it has gone does nothing.
    if (auto d = filePickerDelegate_.lock()) d->closeFilePickerViewController(nullptr);
}

int LocationViewController::numberOfSections(kit::TableView&) { return 2; }

int LocationViewController::numberOfRows(kit::TableView&, int section) {
    return section == 0 ? 1 : static_cast<int>(serverInfos_.size());
}

kit::TableViewCellPtr LocationViewController::cellForRow(kit::TableView& table, kit::IndexPath ip) {
    kit::TableViewCellPtr cell = table.dequeueReusableCell(kCellId, ip);
    if (!cell) cell = std::make_shared<kit::TableViewCell>(kit::TableViewCell::Style::Default, kCellId);
    if (ip.section == 0) {
        cell->textLabel()->text = "Local";
        cell->imageView()->image = kit::Image::named("local");
    } else if (ip.row >= 0 && static_cast<std::size_t>(ip.row) < serverInfos_.size()) {
        const auto& info = serverInfos_[static_cast<std::size_t>(ip.row)];
        cell->textLabel()->text = info->displayName().value_or("");
        cell->imageView()->image = kit::Image::named(CommonUtils::iconImageNameFromServerInfo(info.get()));
    }
    return cell;
}

void LocationViewController::didSelectRow(kit::TableView&, kit::IndexPath ip) {
    BHMetadataPtr folder;
    // Stays null for the local row; a connection row sets it and derives its root folder from it.
    std::shared_ptr<ServerInfo> info;
    if (ip.section == 0) {
        folder = FileService::sharedFileService().getMetadataFromFilePath(CommonUtils::getDocFolderPath());
    } else {
        if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= serverInfos_.size()) return;
        info = serverInfos_[static_cast<std::size_t>(ip.row)];
        folder = WrapperPorxy::rootFolderForServerInfo(info);
    }
    FilePickerViewController::pushPicker(*this, folder, info, documentPickerMode_, filePickerDelegate_);
}

// Must run before the "FilePicker" storyboard is asked for by name. The initial screen has to stay
// a LocationViewController, because runPickDemo casts it to that type without a check.
void defineFilePickerStoryboard() {
    kit::Storyboard::Definition d;
    d.screens[LocationViewController::kStoryboardId] = [] { return std::make_shared<LocationViewController>(); };
    d.screens[FilePickerViewController::kStoryboardId] = [] { return std::make_shared<FilePickerViewController>(); };
    d.cells[LocationViewController::kCellId] = [](const std::string& id) {
        return std::make_shared<kit::TableViewCell>(kit::TableViewCell::Style::Default, id);
    };
    d.cells[FilePickerViewController::kCellId] = [](const std::string& id) {
        return std::make_shared<kit::TableViewCell>(kit::TableViewCell::Style::Subtitle, id);
    };
    d.initial = LocationViewController::kStoryboardId;
    kit::Storyboard::define("FilePicker", std::move(d));
}

}  // namespace bh
