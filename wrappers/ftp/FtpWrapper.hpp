#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/BaseWrapper.hpp"
#include "wrappers/curl/CurlSession.hpp"
#include "wrappers/ftp/FtpRules.hpp"

namespace bh {

struct FtpCall;

// How the wrapper's own command runs go.
struct FtpCommandRun {
    bool inFolder = false;  // FTP: after entering the URL's folder (POSTQUOTE), not before
    bool fresh = false;     // on a new connection (the old one may be dead)
};

// The wrapper of the FTP family (protocol type 7): FTP, FTPES, implicit FTPS and SFTP over
// pooled libcurl handles. Operations block on their session's lock, so the asynchronous ones
// run on global queues; reports reach the delegate on the main queue.
//
// Every operation takes its (session, handle) pair once, under the pool's lock, and drives only
// that pair; downloads, uploads and moves first rebind the wrapper to the transfer pool.
class FtpWrapper : public BaseWrapper {
public:
    explicit FtpWrapper(std::shared_ptr<ServerInfo> serverInfo);
    ~FtpWrapper() override;
    // A streaming source for a local HTTP server: reads the file in pieces on the folder-list
    // session's second handle.
    static std::shared_ptr<FtpWrapper> streamingSource(std::shared_ptr<ServerInfo> serverInfo, BHMetadataPtr file);

    // Registers the wrapper with the factory for protocol type 7 unless a creator is set.
    static void registerWrapper();

    static BHMetadataPtr rootFolderWithServerInfo(const ServerInfo& serverInfo);
    std::string baseServerURL() const;
    FtpCharset charset() const;
    // The session the wrapper is bound to now.
    CURLSessionPtr getCURLSession() const;

    // The pause between two attempts of a broken transfer (1 s).
    void setRetryPause(std::chrono::milliseconds pause) { retryPauseMs_.store(pause.count()); }

    // ---- BaseWrapper
    void contentsOfDirectoryAtPath(const BHMetadataPtr& folder) override;
    std::optional<MetadataList> contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError& error) override;
    void startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) override;
    bool startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError& error) override;
    void startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) override;
    void signIn(const std::shared_ptr<void>& presenter) override;
    void signOut() override;
    void cancelDownload() override;
    void cancelUpload() override;
    void cancelListContents() override;
    void cancelSearch() override;
    void cancelStreamingOperation();
    void createFolder(const BHMetadataPtr& folder) override;
    bool createFolderSync(const BHMetadataPtr& folder, OptionalError& error) override;
    void deleteWithMetadata(const MetadataList& items) override;
    void copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    void moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    void renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) override;
    void searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword) override;
    void loadStreamableURLForFile(const BHMetadataPtr& file) override;
    bool startDownloadThumbnailSync(const BHMetadataPtr& metadata) override;
    // The first 102401 bytes' embedded preview, or a nearby server's preview; none on failure.
    std::optional<std::vector<std::uint8_t>> downloadThumbnail(const BHMetadataPtr& metadata);

    // ---- Streaming source
    std::int64_t contentLength();
    std::int64_t offset() const { return offsetStreaming_.load(); }
    void setOffset(std::int64_t offset) { offsetStreaming_.store(offset); }
    // Up to n bytes from the offset, which then moves past them; empty on failure or cancel.
    std::vector<std::uint8_t> readDataOfLength(std::uint64_t n);

    // ---- Synchronous pieces (callers of the command operations hold the session's lock)
    OptionalError downloadFile(const BHMetadataPtr& metadata, const std::string& saveTo);
    OptionalError uploadFileForFTP(const std::string& localPath, const BHMetadataPtr& serverFolder,
                                   const std::optional<std::string>& serverFileName = std::nullopt);
    OptionalError deleteSync(const MetadataList& items);
    OptionalError renameSyncFrom(const BHMetadataPtr& from, const BHMetadataPtr& to);
    OptionalError moveSyncFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest);
    OptionalError chmodSync(const MetadataList& items, const std::string& mode);
    // Replies of the control connection while the commands ran on the URL, or none with the error.
    std::optional<std::string> runCommands(const std::vector<std::string>& commands, const std::string& url,
                                           OptionalError& error);
    bool shouldSearchDir(const BHMetadataPtr& folder) const;

    // Posts a report to the main queue; it reaches the delegate unless the wrapper is cancelled
    // by then or the delegate does not implement the callback.
    template <class F>
    void post(WrapperCallback callback, F&& call);

private:
    friend struct FtpCall;

    CurlBinding bind(CURLSessionService* pool);
    CurlBinding currentBinding() const;
    void resetCURL(FtpCall& call);
    std::optional<std::string> runCommandsOn(FtpCall& call, const std::vector<std::string>& commands,
                                             const std::string& url, OptionalError& error, FtpCommandRun how = {});
    void sendFEATCommand(FtpCall& call);
    bool canSendUTF8Command() const;
    void sendUTF8Command(FtpCall& call);
    // FEAT and OPTS UTF8 ON when due; false when cancelled meanwhile.
    bool prepareServer(FtpCall& call);
    std::string currentWorkingDirectory(FtpCall& call, const std::string& url);
    std::string rootFolderPath(FtpCall& call, const std::string& url);
    void changeWorkingDirectoryToPath(FtpCall& call, const std::string& dir, const std::string& url);

    std::optional<MetadataList> listingOn(FtpCall& call, const BHMetadataPtr& folder, OptionalError& error);
    std::optional<MetadataList> listDir(FtpCall& call, const std::string& url, OptionalError& error);
    std::optional<MetadataList> mlsdCmd(FtpCall& call, const std::string& url, OptionalError& error);
    OptionalError downloadOn(FtpCall& call, const BHMetadataPtr& metadata, const std::string& saveTo);
    OptionalError uploadOn(FtpCall& call, const std::string& localPath, const BHMetadataPtr& serverFolder,
                           const std::optional<std::string>& serverFileName);
    void modifyDateTime(FtpCall& call, std::int64_t millis, const BHMetadataPtr& serverFile);
    // The server's size of an uploaded file: the SIZE reply of the upload's own control
    // connection (FTP), or a stat (SFTP); none when the server cannot tell.
    std::optional<std::int64_t> sftpFileSize(FtpCall& call, const std::string& url, bool expectEmpty);
    struct Replaced {
        OptionalError error;
        bool keepTemporary = false;  // the target is gone and the temporary file is the only copy
    };
    Replaced replaceTarget(FtpCall& call, const std::string& temp, const std::string& target);
    // Best effort; a removal that could not reach the server is tried again by the next upload.
    void removeTemporary(FtpCall& call, const std::string& temp, bool fresh);
    OptionalError rmdirForce(FtpCall& call, const BHMetadataPtr& folder);
    OptionalError deletePathWithMetadata(FtpCall& call, const BHMetadataPtr& item);
    void searchContentsInSubDir(const BHMetadataPtr& folder, const std::string& keyword);

    bool isSftp() const;
    std::shared_ptr<FtpWrapper> self();

    mutable std::mutex bindingMutex_;
    CurlBinding binding_;
    std::atomic<std::int64_t> retryPauseMs_{1000};
    mutable std::mutex searchMutex_;
    BHMetadataPtr searchFolderPath_;
    BHMetadataPtr streamFile_;
    std::atomic<std::int64_t> offsetStreaming_{0};
};

}  // namespace bh
