#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/BaseWrapper.hpp"
#include "wrappers/webdav/DavClient.hpp"

namespace bh {

// The wrapper of WebDAV connections (protocol type 6) over the WebDAV client: one client session
// per connection object, kept on it, one request per operation. Records are paths relative to
// the connection's root URL, beginning with "/". Reports go to the delegate from the client's
// queue; progress only when the delegate implements it.
class WebDavWrapper : public BaseWrapper, public webdav::DavRequestDelegate {
public:
    static constexpr std::int32_t kProtocolType = 6;

    explicit WebDavWrapper(std::shared_ptr<ServerInfo> serverInfo);
    ~WebDavWrapper() override;

    // Makes the facade create this wrapper for WebDAV connections (done once at start-up too).
    static void registerWithFactory();

    static BHMetadataPtr rootFolderWithServerInfo(const ServerInfo& info);

    // The client session of the connection object.
    std::shared_ptr<webdav::DavSession> session() const { return session_; }

    void contentsOfDirectoryAtPath(const BHMetadataPtr& folder) override;
    std::optional<MetadataList> contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError& error) override;
    void startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) override;
    bool startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError& error) override;
    void startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) override;
    void createFolder(const BHMetadataPtr& folder) override;
    bool createFolderSync(const BHMetadataPtr& folder, OptionalError& error) override;
    void deleteWithMetadata(const MetadataList& items) override;
    void copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    void moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    void renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) override;
    void cancelDownload() override;
    void cancelUpload() override;
    void cancelListContents() override;
    void cancelSearch() override;
    void signIn(const std::shared_ptr<void>& presenter) override;
    void signOut() override;
    void loadStreamableURLForFile(const BHMetadataPtr& file) override;
    void searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword) override;
    bool startDownloadThumbnailSync(const BHMetadataPtr& metadata) override;

    void searchContentsInSubDir(const BHMetadataPtr& folder, const std::string& keyword);
    bool shouldSearchDir(const std::string& path) const;

    // The records of a listing answer (steps of the href mapping, the listed folder passed over,
    // the hidden rule); sets "DAV_IS_SHAIREPOINT_SERVER" when the server said it is one.
    MetadataList recordsOfListing(const std::string& listedPath, const webdav::DavListing& listing);

    // ---- DavRequestDelegate
    void requestDidSucceed(const webdav::DavRequestPtr& request, const webdav::DavListing* listing) override;
    void requestDidFail(const webdav::DavRequestPtr& request, const Error& error) override;
    bool requestDidReceiveData(const webdav::DavRequestPtr& request, std::span<const std::uint8_t> data) override;
    void requestDidSendBytes(const webdav::DavRequestPtr& request, std::int64_t total) override;
    std::shared_ptr<webdav::DavBodyStream> requestNeedsNewBodyStream(const webdav::DavRequestPtr& request) override;

private:
    std::shared_ptr<WebDavWrapper> self();
    void startAsyncRequest(const webdav::DavRequestPtr& request);
    // Keeps the request in `request`, the wrapper as its delegate; started unless cancelled.
    void startUnlessCancelled(const webdav::DavRequestPtr& request);
    void closeDownloadFile();
    // Upload steps after the body is on the server under its temporary name.
    void checkUploadedSize(const webdav::DavListing* listing);
    void commitUpload();
    // Removes the temporary file (best effort), then reports the failure.
    void abandonUpload(const Error& error);
    bool isUploadCommit(const webdav::DavRequestPtr& request) const;
    template <class F>
    void report(F&& call);
    template <class F>
    void reportProgress(WrapperCallback callback, F&& call);

    std::shared_ptr<webdav::DavSession> session_;

    mutable std::mutex mutex_;
    webdav::DavRequestPtr request_;
    std::string filePath_;
    std::int64_t totalBytes_ = 0;
    std::int64_t doneBytes_ = 0;
    std::FILE* fh_ = nullptr;
    std::shared_ptr<webdav::DavBodyStream> inputStream_;
    std::int64_t requestCount_ = 0;
    BHMetadataPtr downloadRecord_;  // `otherdata` of a download
    MetadataList deleteList_;       // `otherdata` of a deletion
    OptionalError err_;
    // An upload goes to `uploadTemp_` in the target's folder and is moved over `uploadTarget_`
    // only once the server reports all of its bytes.
    std::string uploadTarget_;
    std::string uploadTemp_;
    webdav::DavRequestPtr uploadCommit_;
    BHMetadataPtr searchFolderPath_;
    std::optional<bool> createFolderResult_;
    std::optional<bool> downloadResult_;
};

}  // namespace bh
