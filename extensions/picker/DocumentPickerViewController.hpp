#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ext/Ext.hpp"
#include "ui/FilePickerViewControllerDelegate.hpp"

namespace bh {

class ServerInfo;

// The document picker extension: shows the location list in the host's mode, places a picked
// file (modes 0, 1) or the host's document (modes 2, 3) in the document storage folder, records
// where it came from or goes to in "meta.plist", and grants the host the stored file.
class DocumentPickerViewController : public ext::DocumentPickerExtensionViewController,
                                     public FilePickerViewControllerDelegate {
public:
    std::uint64_t mode() const { return mode_; }
    void setMode(std::uint64_t mode) { mode_ = mode; }

    void prepareForPresentation(std::uint64_t mode) override;
    void dismissGrantingAccessToURL(const std::optional<ext::FileURL>& url) override;
    void closeSMBConnection();

    void didPickFile(const BHMetadataPtr& file, FilePickerViewController* picker) override;
    void didPickFolder(const BHMetadataPtr& folder, FilePickerViewController* picker) override;
    void closeFilePickerViewController(FilePickerViewController* picker) override;

private:
    bool writeMeta(const BHMetadataPtr& folder, const std::shared_ptr<ServerInfo>& connection) const;

    std::uint64_t mode_ = 0;
};

}  // namespace bh
