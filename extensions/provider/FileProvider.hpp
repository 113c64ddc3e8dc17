#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/BHMetadata.hpp"
#include "platform/ext/Ext.hpp"

namespace bh {

class ServerInfo;
class WrapperPorxy;
struct DocumentMeta;

// The file provider extension: provides placeholders for the files of the document storage
// folder and sends a file on when a host changed it (or, for an export, when it starts being
// provided) to the destination "meta.plist" names: an upload guarded by a staging copy in
// "~Backup" that stays until the upload succeeded, or a move into a folder of "Local".
//
// Nothing is lost on a failed send: a staging copy is complete and checked before the upload,
// never takes the place of an older one and is listed in the "~Backup" journal until its
// upload succeeded; the storage file goes after a failure only when such a copy still matches it; a wait
// without progress for the stall bound counts as failed and keeps both. The upload reads a private
// copy taken at the start, so a host saving again meanwhile never tears the server file, and
// after success the storage file goes only when it still holds what was sent.
//
// The provider operations run on the platform's threads, never the main thread (database work
// is done synchronously on the main queue). Sends run one at a time, in this process and, by a
// lock in the storage folder, across processes.
class FileProvider : public ext::FileProviderExtension {
public:
    static constexpr const char* kProviderIdentifier = "com.bramblehouse.Lodestock";
    using Outcome = std::function<void(const std::string& text)>;

    // `init`: the storage folder is made inside a coordinated write.
    FileProvider(std::string providerIdentifier, ext::FileURL documentStorageURL);
    // The provider of the container's storage folder.
    static std::shared_ptr<FileProvider> makeDefault();

    ext::FileCoordinator& fileCoordinator() { return fileCoordinator_; }
    // What each send ended with ("uploaded NAME", "kept: no meta.plist", ...).
    void setOutcomeObserver(Outcome observer) { outcome_ = std::move(observer); }

    void providePlaceholder(const ext::FileURL& url, Completion completion) override;
    void startProvidingItem(const ext::FileURL& url, Completion completion) override;
    void itemChanged(const ext::FileURL& url) override;
    void stopProvidingItem(const ext::FileURL& url) override;

    void uploadLocalFile(const ext::FileURL& url);
    void uploadLocalFile(const std::string& path, const std::shared_ptr<ServerInfo>& server, const BHMetadataPtr& folder);
    void closeSMBConnection();

    std::optional<bool> uploadResult() const;
    void setUploadResult(std::optional<bool> result);

    // How long a send may go without progress: setting BRAMBLEHOUSE_SEND_STALL_SECONDS, default 120.
    static std::chrono::milliseconds stallBound();

private:
    enum class Wait { Succeeded, Failed, Stalled };
    Wait waitForUpload();
    void send(const ext::FileURL& url);
    void sendToServer(const std::string& u, const std::string& name, const DocumentMeta& meta,
                      const std::shared_ptr<ServerInfo>& server, const BHMetadataPtr& folder);
    void moveToLocal(const std::string& u, const std::string& name, const DocumentMeta& meta);
    void tell(const std::string& text) const;

    ext::FileCoordinator fileCoordinator_;
    Outcome outcome_;
    std::mutex sendMutex_;
    mutable std::mutex resultMutex_;
    std::condition_variable resultChanged_;
    std::optional<bool> uploadResult_;
    std::chrono::steady_clock::time_point lastProgress_;
    std::shared_ptr<WrapperPorxy> proxy_;
};

}  // namespace bh
