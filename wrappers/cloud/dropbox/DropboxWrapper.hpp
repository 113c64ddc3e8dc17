#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/BaseWrapper.hpp"
#include "wrappers/cloud/CloudWrapperSupport.hpp"
#include "wrappers/cloud/dropbox/DropboxApi.hpp"

namespace bh {

// Connections of protocol type 1. Items are addressed by their lower-cased path; the token is the
// connection property "DROPBOX_ACCESS_TOKEN", read once. Requests run on the default global
// queue and report from there.
class DropboxWrapper : public BaseWrapper {
public:
    static constexpr const char* kAccessTokenKey = "DROPBOX_ACCESS_TOKEN";
    static constexpr std::int64_t kPartSize = 0x500000;

    explicit DropboxWrapper(std::shared_ptr<ServerInfo> serverInfo);
    ~DropboxWrapper() override;

    static BHMetadataPtr rootFolder();
    // A record, or none for an entry that is neither file nor folder.
    BHMetadataPtr convertMetadata(const cloud::dropbox::Entry& entry) const;

    void signIn(const std::shared_ptr<void>& presenter) override;
    void signOut() override {}
    void contentsOfDirectoryAtPath(const BHMetadataPtr& folder) override;
    void contentsOfDirectoryContinue(const std::string& cursor);
    std::optional<MetadataList> contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError& error) override;
    void searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword) override;
    void startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) override;
    bool startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError& error) override;
    void startDownloadThumbnail(const BHMetadataPtr& metadata);
    bool startDownloadThumbnailSync(const BHMetadataPtr& metadata) override;
    void startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) override;
    void uploadSmallLocalFile(const BHMetadataPtr& local, const BHMetadataPtr& serverFolder);
    void uploadLargeLocalFile(const BHMetadataPtr& local, const BHMetadataPtr& serverFolder);
    void uploadNextChunk();
    void createFolder(const BHMetadataPtr& folder) override;
    bool createFolderSync(const BHMetadataPtr& folder, OptionalError& error) override;
    void deleteWithMetadata(const MetadataList& items) override;
    void copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    void moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    void renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) override;
    void loadStreamableURLForFile(const BHMetadataPtr& file) override;
    void cancelDownload() override { setCancelled(true); }
    void cancelUpload() override { setCancelled(true); }
    void cancelListContents() override { setCancelled(true); }
    void cancelSearch() override { setCancelled(true); }

    // How long a delete waits for the service to finish an accepted batch.
    static void setDeleteCheckLimit(std::chrono::milliseconds total, std::chrono::milliseconds interval);

    // The error of a failed request: domain "BH", the operation's code, the request's error text.
    static Error requestError(std::int64_t code, const cloud::dropbox::Reply& reply);

private:
    std::shared_ptr<DropboxWrapper> self();
    void listPage(const cloud::dropbox::Reply& reply);
    void closeUploadFile();
    void failUpload(const cloud::dropbox::Reply& reply);
    cloud::HttpProgress sessionProgress();

    cloud::dropbox::Client client_;

    std::mutex mutex_;  // guards the listing and upload state below
    MetadataList listDirPartialResult_;
    cloud::ResultSlot<MetadataList> listDirResult_;
    cloud::ResultSlot<bool> downloadResult_;
    cloud::ResultSlot<bool> createFolderResult_;
    std::FILE* fileHandle_ = nullptr;
    std::int64_t offset_ = 0;
    std::string sessionId_;
    std::string uploadFilePath_;
    std::int64_t bytesUploaded_ = 0;
    std::int64_t totalBytesExpectedToUploaded_ = 0;
};

}  // namespace bh
