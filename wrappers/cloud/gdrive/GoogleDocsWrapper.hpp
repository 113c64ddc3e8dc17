#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/BaseWrapper.hpp"
#include "wrappers/cloud/CloudWrapperSupport.hpp"
#include "wrappers/cloud/gdrive/DriveApi.hpp"

namespace bh {

// The Drive service object of one connection: its switches and its authorizer.
struct DriveService {
    bool shouldFetchNextPages = true;
    bool retryEnabled = true;
    std::shared_ptr<cloud::TokenSession> authorizer;
};

// Connections of protocol type 2. Items are addressed by Drive file id; the authorization is the
// secret-store item the main application wrote for the connection. Requests run on the default
// global queue and report from there.
class GoogleDocsWrapper : public BaseWrapper, public WrapperUploadOption {
public:
    static constexpr const char* kStarredId = "StarredFiles2224213";
    static constexpr const char* kAllFilesId = "AllFilesWithShared32124213";
    static constexpr const char* kFolderMime = "application/vnd.google-apps.folder";
    static constexpr const char* kInvalidFolderId = "INVALID_FOLDER_ID";
    static constexpr std::size_t kServiceTableLimit = 1024;

    explicit GoogleDocsWrapper(std::shared_ptr<ServerInfo> serverInfo);

    static BHMetadataPtr rootFolder();
    static std::string genFileNameWithMetadata(BHMetadata& metadata);
    static std::string keychainKeyForServerInfo(const ServerInfo* info);
    static bool saveAuthIntoKeychain(const cloud::TokenSet& auth, const ServerInfo* info);
    static std::optional<std::string> getMIMETypeForExtension(const std::string& extension);
    static std::string fileFormatWithGDataEntryDocBase(const cloud::gdrive::DriveFile& file);
    // Number of connections in the process-wide service table.
    static std::size_t serviceTableSize();
    // How long a download waits for the revision lookup (10 s).
    static void setRevisionWait(std::chrono::milliseconds wait);

    std::shared_ptr<DriveService> docsService() const;
    std::optional<std::string> signedInUsername() const;
    bool isSignedIn() const { return signedInUsername().has_value(); }
    std::string getToken() const;

    void signIn(const std::shared_ptr<void>& presenter) override;
    void runSigninThenHandler(const std::function<void(bool)>& handler, const std::shared_ptr<void>& presenter);
    void signOut() override;
    void setUploadOption(std::int32_t option) override { uploadOption_.store(option); }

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
    void createShareLink(const BHMetadataPtr& file);
    std::optional<std::string> createShareLinkSync(const BHMetadataPtr& file);
    void loadStreamableURLForFile(const BHMetadataPtr& file) override;
    void cancelDownload() override;
    void cancelUpload() override;
    void cancelListContents() override;
    void cancelSearch() override;

    // A record of a listed (or, with fromSearch, a found) file.
    BHMetadataPtr recordOf(const cloud::gdrive::DriveFile& file, bool fromSearch) const;

private:
    std::shared_ptr<GoogleDocsWrapper> self();
    cloud::gdrive::Client client() const;
    std::optional<std::optional<std::int64_t>> getLatestRevisionInfoForID(const std::string& id);
    void downloadFile(const BHMetadataPtr& metadata, const std::string& saveTo);
    static bool isVirtual(const BHMetadataPtr& m);

    std::atomic<std::int32_t> uploadOption_{0};
    // Set by a cancel; running requests of that kind stop at their next progress call.
    std::atomic<bool> stopDownload_{false}, stopUpload_{false}, stopList_{false}, stopSearch_{false};
    cloud::ResultSlot<MetadataList> listDirResult_;
    cloud::ResultSlot<std::string> createdFolderID_;
    cloud::ResultSlot<bool> downloadResult_;
    cloud::ResultSlot<bool> shareResult_;
    std::mutex shareMutex_;
    std::string shareLink_;
};

}  // namespace bh
