#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wrappers/smb/SMBWrapper.hpp"

namespace cls {
class Throwable;
}
namespace rivorido {
class CifsFile;
class CifsTransport;
class CifsRandomAccessFile;
class NtlmPasswordAuthentication;
}  // namespace rivorido

namespace bh {

// The wrapper of saved SMB connections (protocol type 3) over the framework's file API. Every
// operation works on a snapshot of the credentials (`auth`), built on first need from the
// connection's properties and cleared by a failure; all wrappers of one saved connection share
// the pooled transport of the connection key serverID + "_listdir". Work runs on the
// default-priority global queue; reports reach the delegate on the main queue.
class CifsWrapper : public SMBWrapper {
public:
    using Auth = std::shared_ptr<rivorido::NtlmPasswordAuthentication>;
    using CifsFilePtr = std::shared_ptr<rivorido::CifsFile>;
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

    static constexpr std::int32_t kProtocolType = 3;
    static constexpr int kChunk = 65000;
    // One read of the streaming source never holds more than this, whatever is asked.
    static constexpr std::uint32_t kMaxStreamRead = 4u << 20;

    // The framework calls one listing attempt makes (connect, session setup and tree connect
    // happen inside listFiles) and the drop of a connection key. The default is the framework's
    // own; tests script the outcome of each attempt.
    class FrameworkCalls {
    public:
        virtual ~FrameworkCalls() = default;
        virtual std::vector<CifsFilePtr> listFiles(rivorido::CifsFile& folder);
        virtual void dropConnection(const std::string& key);

        // A download's view of the remote file: its times (ms since 1970) and size, read in
        // that order, then its bytes in sequence.
        struct RemoteAttributes {
            std::int64_t lastModified = 0;
            std::int64_t createTime = 0;
            std::int64_t length = 0;
        };
        class Reader {
        public:
            virtual ~Reader() = default;
            // Bytes read into `into`; below 1 at the end.
            virtual int read(std::span<std::uint8_t> into) = 0;
            virtual void close() = 0;
        };
        virtual RemoteAttributes attributesForDownload(rivorido::CifsFile& file);
        virtual std::unique_ptr<Reader> openForDownload(const CifsFilePtr& file);
    };

    explicit CifsWrapper(std::shared_ptr<ServerInfo> serverInfo);
    ~CifsWrapper() override;

    // None puts the framework's own calls back.
    void setFrameworkCalls(std::shared_ptr<FrameworkCalls> calls);

    // Makes the facade create this wrapper for SMB connections unless a creator is set.
    static void registerWrapper();

    // ---- credentials, URLs, connections
    static std::string connectionSuffix() { return "_listdir"; }
    bool setUserCredentials(const std::string& suffix);
    bool setUserCredentials(const std::string& suffix, bool notUseExt);
    Auth auth() const;
    void clearAuth();
    std::int32_t port() const { return port_.load(); }
    std::string host() const;
    // The file object of an "smb://" path with the current credentials.
    CifsFilePtr cifsFileWithPath(const std::string& path);
    // Removes every pooled transport of the connection key and logs its sessions off; the
    // sockets close once their last user lets go.
    static void clearConnectionWithServerID(const std::string& key);
    // The pooled transports of this wrapper's server: none before a path set the host; else those
    // whose host name is unset or equal ignoring case, on the same port (445 also for port 0, 139
    // also for 445, the engine's fallback).
    std::optional<std::vector<std::shared_ptr<rivorido::CifsTransport>>> allConnections() const;
    // Sets the process-wide response time-out only.
    static void setTimeOut(std::int32_t ms);
    void processException(const std::exception& e, const std::string& suffix);

    // ---- listing
    void contentsOfDirectoryAtPath(const BHMetadataPtr& folder) override;
    std::optional<MetadataList> contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError& error) override;
    std::optional<MetadataList> contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder);
    bool shouldSkipCifsFile(rivorido::CifsFile* entry);
    BHMetadataPtr metaDataWithCifsFile(rivorido::CifsFile& entry, const std::string& parentPath);

    // ---- errors (domain "Cifs")
    static Error createErrorWithDescription(const std::optional<std::string>& text, std::int64_t code);
    static Error createErrorWithException(const std::exception& e, std::int64_t code, const std::string& defaultMessage);

    // ---- transfers
    void startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) override;
    OptionalError downloadFile(const std::string& path, const std::string& saveTo, const Progress& progress);
    bool startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError& error) override;
    void startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) override;
    void cancelDownload() override { setCancelled(true); }
    void cancelUpload() override { setCancelled(true); }
    void cancelListContents() override { setCancelled(true); }
    void cancelSearch() override { setCancelled(true); }
    void signOut() override { setCancelled(true); }
    void cancelStreamingOperation() { setCancelled(true); }

    // ---- search and file management
    void searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword) override;
    void searchContentsInSubDir(const BHMetadataPtr& folder, const std::string& keyword);
    bool shouldSearchDir(const BHMetadataPtr& folder) const;
    void createFolder(const BHMetadataPtr& folder) override;
    bool createFolderSync(const BHMetadataPtr& folder, OptionalError& error) override;
    void deleteWithMetadata(const MetadataList& items) override;
    void rmdir_force(rivorido::CifsFile& folder);
    void copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    OptionalError copyFileFrom(const BHMetadataPtr& src, const BHMetadataPtr& destFolder, const Progress& progress);
    OptionalError copyFolderFrom(const BHMetadataPtr& src, const BHMetadataPtr& destFolder, const Progress& progress);
    void moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) override;
    void renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) override;

    // ---- previews
    bool startDownloadThumbnailSync(const BHMetadataPtr& metadata) override;
    // An embedded preview found in the first 100 KiB, else none (the whole file is then at saveTo).
    std::optional<std::vector<std::uint8_t>> downloadThumbnail(const std::string& path, const std::string& saveTo);

    // ---- streaming source
    void loadStreamableURLForFile(const BHMetadataPtr& file) override;
    // A wrapper reading the record's file; none when its credentials or stream cannot be set up.
    static std::shared_ptr<CifsWrapper> streamingSource(std::shared_ptr<ServerInfo> info, const BHMetadataPtr& file);
    void reinitWithServerInfo(std::shared_ptr<ServerInfo> info, const std::string& streamFilePath);
    bool shouldStopStream() const;
    std::int64_t contentLength();
    std::int64_t offset() const;
    void setOffset(std::uint64_t offset);
    std::vector<std::uint8_t> readDataOfLength(std::uint32_t n);
    static std::string streamKeyForCurrentPlaying(const ServerInfo& info, const std::string& path);
    static std::string currentStreamKey();
    static void setCurrentStreamKey(std::string key);
    // The pause before a broken stream read is tried again (1 s).
    void setStreamRetryPause(std::int64_t ms) { streamRetryPauseMs_.store(ms); }

    // ---- server OS
    static bool isWindowsOrMacServerType(const std::optional<std::string>& text);
    // Stores the server's OS text when it says more than the stored one, and tells the screens
    // ("SignedInNotification", posted synchronously on the main queue).
    void fillServerOSTypeWithCifsFile(const rivorido::CifsFile& file);

private:
    std::shared_ptr<CifsWrapper> self();
    std::shared_ptr<FrameworkCalls> frameworkCalls() const;
    // The record of an entry without its cache path.
    BHMetadataPtr recordOf(rivorido::CifsFile& entry, const std::string& parentPath);
    template <class F>
    void post(WrapperCallback callback, F&& call);
    std::optional<std::string> prop(const std::string& key) const;
    std::string serverID() const;
    void openStream();
    std::string streamFilePath() const;

    mutable std::mutex mutex_;
    Auth auth_;
    std::string host_;
    std::atomic<std::int32_t> port_{0};
    BHMetadataPtr searchFolderPath_;
    std::string streamFilePath_;
    std::shared_ptr<rivorido::CifsRandomAccessFile> streamInput_;
    std::atomic<std::int64_t> streamRetryPauseMs_{1000};
    std::shared_ptr<FrameworkCalls> calls_;
};

}  // namespace bh
