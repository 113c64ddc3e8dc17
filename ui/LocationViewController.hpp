#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kit/Table.hpp"
#include "ui/FilePickerViewControllerDelegate.hpp"

namespace bh {

class ServerInfo;

// "Local" (the shared documents folder) and the saved SMB, FTP-family and WebDAV connections;
// touching one pushes a folder picker on it.
class LocationViewController : public kit::TableViewController {
public:
    static constexpr const char* kStoryboardId = "LocationViewController";
    static constexpr const char* kCellId = "LocationCell";

    void setFilePickerDelegate(std::weak_ptr<FilePickerViewControllerDelegate> delegate) {
        filePickerDelegate_ = std::move(delegate);
    }
    void setDocumentPickerMode(std::uint64_t mode) { documentPickerMode_ = mode; }
    std::uint64_t documentPickerMode() const { return documentPickerMode_; }
    const std::vector<std::shared_ptr<ServerInfo>>& serverInfos() const { return serverInfos_; }

    void cancelAction();
    void loadServerInfos();

    int numberOfSections(kit::TableView& table) override;
    int numberOfRows(kit::TableView& table, int section) override;
    kit::TableViewCellPtr cellForRow(kit::TableView& table, kit::IndexPath indexPath) override;
    void didSelectRow(kit::TableView& table, kit::IndexPath indexPath) override;
    void viewDidLoad() override;

private:
    std::weak_ptr<FilePickerViewControllerDelegate> filePickerDelegate_;
    std::uint64_t documentPickerMode_ = 0;
    std::vector<std::shared_ptr<ServerInfo>> serverInfos_;
};

// Defines the interface file "FilePicker": the two screens and their cells "LocationCell" and
// "FileCell". Each program calls it once from main.
void defineFilePickerStoryboard();

}  // namespace bh
