#pragma once
// Sends the shared items one after another: through the wrapper facade to a folder of a saved
// connection, or by a copy into a local folder ("Local").
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/BHMetadata.hpp"
#include "extensions/action/UploadItem.hpp"

namespace bh {

class FileUploadViewController;
class ServerInfo;
class WrapperPorxy;

class FileUpload {
public:
    static FileUpload& sharedInstance();

    // Blocking; run it on a background queue. The items known at the start go first, in order;
    // items whose load ends later are sent after them (waiting for outstanding loads at most
    // lateLoadBound()), unless the run is cancelled. The list is closed at the end.
    void uploadItems(const UploadItemListPtr& items, const BHMetadataPtr& folder,
                     const std::shared_ptr<ServerInfo>& serverInfo);
    // Starts the upload of one item; its result comes through the facade's handlers.
    void uploadFile(const UploadItemPtr& item, const BHMetadataPtr& folder, const std::shared_ptr<ServerInfo>& serverInfo);
    // Copies the item into the local folder; never over an existing file, never a partial file
    // under the final name.
    void copyFile(const UploadItemPtr& item, const BHMetadataPtr& folder);
    // Main thread: stops the running upload (it reports nothing more) and the run.
    void cancelUpload();
    bool cancelled() const { return cancel_.load(); }

    // The upload list while it is on screen (main thread).
    std::shared_ptr<FileUploadViewController> uploadViewController() const;
    void setUploadViewController(std::weak_ptr<FileUploadViewController> controller);
    // Clears the slot only when `controller` is the one registered.
    void unregisterUploadViewController(const FileUploadViewController* controller);

    // How long a run waits for loads still outstanding after its items are sent (30 s).
    static std::chrono::milliseconds lateLoadBound();
    static void setLateLoadBound(std::chrono::milliseconds bound);

private:
    FileUpload() = default;
    // Tells the upload list on the main queue, unless the run was cancelled.
    void report(const UploadItemPtr& item);

    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;
    std::weak_ptr<FileUploadViewController> uploadViewController_;
    std::shared_ptr<WrapperPorxy> wrapperProxy_;
    UploadItemListPtr running_;
    UploadItemPtr current_;
};

}  // namespace bh
