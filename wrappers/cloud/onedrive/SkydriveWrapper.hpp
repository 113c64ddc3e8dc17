/*
 * Declares the OneDrive connection, which pairs asynchronous operations reporting to a delegate
 * with blocking ones for callers that need the result in place. Background jobs and callers share
 * the session, the last listing and the result slots. The session and the listing are protected by
 * one mutex, and the stop flags are atomic because a cancel comes from another thread than the
 * transfer it ends.
 */
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/BaseWrapper.hpp"
#include "wrappers/cloud/ApiClient.hpp"
#include "wrappers/cloud/CloudWrapperSupport.hpp"
#include "wrappers/cloud/onedrive/GraphApi.hpp"

namespace bh {

// Connections of protocol type 4. Items are addressed by item id; the sign-in is kept in the
// secret store under the account id, which is the connection's serverID. Requests run on the
// default global queue; reports go to the main queue.
class SkydriveWrapper : public BaseWrapper {
public:
    static constexpr const char* kInvalidFolderId = "INVALID_FOLDER_ID";
    // 4 MiB. Larger files go through an upload session in slices of kUploadChunk.
    static constexpr std::int64_t kSimpleUploadLimit = 4 << 20;
    // 10485760 bytes. Graph expects each slice except the last to be a multiple of 320 KiB, so a
    // new value has to keep that factor.
    static constexpr std::int64_t kUploadChunk = 32 * 320 * 1024;  // a multiple of 320 KiB

    explicit SkydriveWrapper(std::shared_ptr<ServerInfo> serverInfo);
    ~SkydriveWrapper() override;

    static BHMetadataPtr rootFolder();
    static std::string genFileNameWithMetadata(BHMetadata& metadata);
    // The secret-store item of an account's sign-in.
    static std::string signInItemName(const std::string& accountId);

    // Tells only that a session is present, not that the service still accepts its tokens.
    bool hasClient() const;
    void signIn(const std::shared_ptr<void>& presenter) override;
    // Blocks on the network, so call it off the main queue. signIn runs it as its last step to
    // learn the account id and save the connection.
    void requestUserAccount();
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
    void loadStreamableURLForFile(const BHMetadataPtr& file) override;
    void cancelDownload() override;
    void cancelUpload() override;
    // There is no stop flag for listings: a running page request is completed, and loadChildren
    // then drops its answer.
    void cancelListContents() override { setCancelled(true); }
    void cancelSearch() override { setCancelled(true); }

    BHMetadataPtr recordOf(const cloud::onedrive::DriveItem& item) const;

private:
    std::shared_ptr<SkydriveWrapper> self();
    // Empty when nobody is signed in; the jobs then end without sending a request.
    std::optional<cloud::ApiClient> client() const;
    void loadChildren(const std::string& url, std::shared_ptr<MetadataList> contents);
    void finishList(const std::shared_ptr<MetadataList>& contents, const OptionalError& error);
    void report(std::function<void()> task);
    using PairCallback = void (WrapperPorxyDelegate::*)(const BHMetadataPtr&, const BHMetadataPtr&, const OptionalError&);
    // Copy, move and rename: one request, then the report of `callback` with both records.
    void changeItem(const BHMetadataPtr& src, const BHMetadataPtr& dest, const std::string& method, const std::string& url,
                    const cloud::Json& body, PairCallback callback);
    // Blocks until the last slice is sent or one fails; it runs inside the job of
    // startUploadLocalFile.
    cloud::ApiReply uploadInSession(const cloud::ApiClient& c, const std::string& parent, const std::string& name,
                                    const std::string& localPath, std::int64_t size);

    // Guards session_ and dirContents_. It is not recursive, so do not call hasClient() or
    // client() while holding it.
    mutable std::mutex mutex_;
    std::shared_ptr<cloud::TokenSession> session_;
    // Read in the progress calls of a transfer, and reset when the next one of that kind starts.
    std::atomic<bool> stopDownload_{false}, stopUpload_{false};
    MetadataList dirContents_;
    cloud::ResultSlot<bool> listDirResult_;
    cloud::ResultSlot<std::string> createdFolderID_;
    // Filled by file downloads and by thumbnail downloads alike.
    cloud::ResultSlot<bool> downloadResult_;
};

}  // namespace bh
