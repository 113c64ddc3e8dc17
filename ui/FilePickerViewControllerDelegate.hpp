#pragma once
#include "core/BHMetadata.hpp"

namespace bh {

class FilePickerViewController;

// Receiver of the pickers' results (the action and document picker extensions).
class FilePickerViewControllerDelegate {
public:
    virtual ~FilePickerViewControllerDelegate() = default;
    // A file was picked (modes 0 and 1); a remote file's record carries the downloaded copy in localPath.
    virtual void didPickFile(const BHMetadataPtr& file, FilePickerViewController* picker) = 0;
    // The folder shown was picked (modes 2 and 3).
    virtual void didPickFolder(const BHMetadataPtr& folder, FilePickerViewController* picker) = 0;
    // The user cancelled; no picker when it happened on the location list.
    virtual void closeFilePickerViewController(FilePickerViewController* picker) = 0;
};

}  // namespace bh
