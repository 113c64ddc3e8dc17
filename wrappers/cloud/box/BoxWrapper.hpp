#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/BaseWrapper.hpp"
#include "wrappers/cloud/CloudWrapperSupport.hpp"
#include "wrappers/cloud/box/BoxApi.hpp"

namespace bh {

// Connections of protocol type 5. Items are addressed by Box id; the process shares one Box
// session. After a sign-in its tokens are kept in the secret store under "BOX_AUTH_TOKEN" and
// "BOX_ACCESS_TOKEN" with the connection's serverID, never among the connection's properties.
// Reports go to the main queue.
class BoxWrapper : public BaseWrapper {
public:
    static constexpr const char* kAuthTokenKey = "BOX_AUTH_TOKEN";
    static constexpr const char* kAccessTokenKey = "BOX_ACCESS_TOKEN";
    static constexpr const char* kInvalidFolderId = "INVALID_FOLDER_ID";

    explicit BoxWrapper(std::shared_ptr<ServerInfo> serverInfo);
    ~BoxWrapper() override;

    static BHMetadataPtr rootFolder();
    static std::string genFileNameWithMetadata(BHMetadata& metadata);
    // The secret-store item of a key for a connection: key + "_" + serverID.
    static std::string secretItemName(const char* key, const std::string& serverID);
    // 64, 128 or 256 by the screen scale.
    static int thumbnailSize();

    void signIn(const std::shared_ptr<void>& presenter) override;
    void boxAPIAuthenticationDidSucceed(const cloud::TokenSet& tokens);
    void boxAPIAuthenticationDidFail() {}
    void signOut() override;
    void contentsOfDirectoryAtPath(const BHMetadataPtr& folder) override;
    std::optional<MetadataList> contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError& error) override;
    void startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) override;
    bool startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError& error) override;
    void startDownloadThumbnail(const BHMetadataPtr& metadata);
    bool startDownloadThumbnailSync(const BHMetadataPtr& metadata) override;
    void startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) override;
    void createFolder(const BHMetadataPtr& folder) override;
    bool createFolderSync(const BHMetadataPtr& folder, OptionalError& error) override;
    void deleteWithMetadata(const MetadataList& items) override;
    void copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    void moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    void renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) override;
    void searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword) override;
    void loadStreamableURLForFile(const BHMetadataPtr& file) override;
    void cancelDownload() override;
    void cancelUpload() override { setCancelled(true); }
    void cancelListContents() override { setCancelled(true); }
    void cancelSearch() override { setCancelled(true); }

    std::int64_t failureCount() const { return failureCount_.load(); }
    BHMetadataPtr recordOf(const cloud::box::Item& item) const;

private:
    std::shared_ptr<BoxWrapper> self();
    void report(std::function<void()> task);
    void editItem(const BHMetadataPtr& src, const BHMetadataPtr& dest, const cloud::Json& change, bool rename);

    std::atomic<std::int64_t> failureCount_{0};
    std::mutex operationsMutex_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> currentOperations_;  // preview id -> stop flag
    cloud::ResultSlot<MetadataList> listDirResult_;
    cloud::ResultSlot<std::string> createdFolderID_;
    cloud::ResultSlot<bool> downloadResult_;
};

}  // namespace bh
