#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/BHMetadata.hpp"
#include "core/BaseWrapper.hpp"
#include "core/ErrorUtils.hpp"
#include "core/WrapperPorxyDelegate.hpp"

namespace bh {

class ServerInfo;

// Errors of the facade.
inline constexpr const char* kWrapperProxyErrorDomain = "WrapperProxy";
inline constexpr std::int64_t kWrapperProxyServerMissing = 2000;  // "Server doesn't exist"
// A name or path from the server that would not stay in its local folder.
inline constexpr std::int64_t kWrapperProxyUnsafePath = 2001;     // "Invalid file name"

// The only door to a server: creates the wrapper of the connection's protocol type, forwards
// operations to it and, as its delegate, turns its callbacks into the caller's completion
// handlers. Handlers run on the thread the wrapper reports on. While an operation with a
// handler runs, the facade holds itself, so a caller may let go of it right after the start.
//
// One operation at a time: there is one handler slot per kind and one progress slot; a second
// operation of the same kind replaces the handler. After `cancel` no handler starts any more,
// not even for a callback already on its way; a handler running on another thread at that
// moment is waited for, so a handler must not block on the thread that calls `cancel`.
class WrapperPorxy : public WrapperPorxyDelegate, public std::enable_shared_from_this<WrapperPorxy> {
    struct Token {};

public:
    using ListDirHandler = std::function<void(const std::optional<MetadataList>&, const OptionalError&)>;
    using PathHandler = std::function<void(const std::optional<std::string>&, const OptionalError&)>;
    using ProgressHandler = std::function<void(std::int64_t done, std::int64_t total)>;
    using PairHandler = std::function<void(const BHMetadataPtr&, const BHMetadataPtr&, const OptionalError&)>;

    static std::shared_ptr<WrapperPorxy> initWithServerInfo(std::shared_ptr<ServerInfo> serverInfo,
                                                            std::weak_ptr<WrapperPorxyDelegate> delegate = {});
    WrapperPorxy(Token, std::shared_ptr<ServerInfo> serverInfo, std::weak_ptr<WrapperPorxyDelegate> delegate);
    ~WrapperPorxy() override;
    WrapperPorxy(const WrapperPorxy&) = delete;
    WrapperPorxy& operator=(const WrapperPorxy&) = delete;

    // ---- Settings
    std::shared_ptr<WrapperPorxyDelegate> delegate() const;
    void setDelegate(std::weak_ptr<WrapperPorxyDelegate> delegate);
    const std::shared_ptr<BaseWrapper>& wrapper() const { return wrapper_; }
    const std::shared_ptr<ServerInfo>& serverInfo() const { return serverInfo_; }
    std::optional<std::string> saveToFolder() const;
    void setSaveToFolder(std::optional<std::string> folder);
    // The file a download into the save-to folder writes, once the download has started.
    std::optional<std::string> downloadTarget() const;
    bool reuseSmbContext() const { return reuseSmbContext_; }
    void setReuseSmbContext(bool reuse);
    bool enableQuickDownload() const;
    void setEnableQuickDownload(bool enable);

    // ---- Operations with handlers
    void contentsOfDirectoryAtPath(const BHMetadataPtr& folder, ListDirHandler completeHandler);
    void downloadWithMetadata(const BHMetadataPtr& metadata, PathHandler completeHandler,
                              ProgressHandler progressHandler);
    void startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder, std::int32_t option,
                              PathHandler completeHanderl, ProgressHandler progressHandler);
    void copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest, PairHandler completeHandler,
                  ProgressHandler progressHandler);
    void moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest, PairHandler completeHandler,
                  ProgressHandler progressHandler);
    void renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to, PairHandler completeHandler);

    // ---- Plain operations (report to the delegate)
    void contentsOfDirectoryAtPath(const BHMetadataPtr& folder);
    std::optional<MetadataList> contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError& error);
    void startDownloadWithMetadata(const BHMetadataPtr& metadata);
    // Sets the record's localPath to the target.
    bool startDownloadSync(const BHMetadataPtr& metadata, OptionalError& error);
    bool startDownloadThumbnailSync(const BHMetadataPtr& metadata);
    void startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder, std::int32_t option);
    void createFolder(const BHMetadataPtr& folder);
    bool createFolderSync(const BHMetadataPtr& folder, OptionalError& error);
    void deleteWithMetadata(const MetadataList& items);
    void copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest);
    void moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest);
    void renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to);
    void searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword);
    void signIn(const std::shared_ptr<void>& presenter);
    void signOut();
    void loadStreamableURLForFile(const BHMetadataPtr& file);
    void cancel();
    void purgeCache();

    // ---- Download rules of this facade's connection
    bool existsInCacheForMetadata(const BHMetadataPtr& metadata);
    bool needDownloadFromServer(const BHMetadataPtr& metadata);
    std::string cacheRootFolder() const;
    std::string localCachePathForMetadata(const BHMetadataPtr& metadata) const;

    // ---- Class operations (any thread)
    // getAppCacheFolderPath + serverID, created; empty when the identifier cannot name a folder.
    static std::string cacheRootFolderWithServerInfo(const ServerInfo* serverInfo);
    static std::string cacheRootFolderWithServerInfo(const std::shared_ptr<ServerInfo>& serverInfo) {
        return cacheRootFolderWithServerInfo(serverInfo.get());
    }
    // The record's cache path (creating the folders on the way); no connection gives localPath.
    // Empty when the record's path or identifier would lead outside the connection's cache folder.
    // A cloud folder record gets its fileExtension set (see WrapperRules::genFileNameWithMetadata).
    static std::string cachePathForMetadata(BHMetadata& metadata, const ServerInfo* serverInfo);
    static std::string cachePathForMetadata(const BHMetadataPtr& metadata, const std::shared_ptr<ServerInfo>& serverInfo);
    // The same for the records of one listing, each set as the record's localPath; the cache
    // folder and a folder shared by consecutive records are made (or found) once.
    static void setCachePathsForMetadata(const MetadataList& records, const ServerInfo* serverInfo);
    static BHMetadataPtr rootFolderForServerInfo(const ServerInfo* serverInfo);
    static BHMetadataPtr rootFolderForServerInfo(const std::shared_ptr<ServerInfo>& serverInfo) {
        return rootFolderForServerInfo(serverInfo.get());
    }
    // Makes the cache rule known to the playback positions of CommonUtils (done on first use of
    // the facade too).
    static void registerCachePathRule();

    static Error serverMissingError();
    static Error unsafePathError();

    // ---- WrapperPorxyDelegate
    bool respondsToCallback(WrapperCallback callback) const override;
    void didListDirectory(const std::optional<MetadataList>& contents, const OptionalError& error) override;
    void didDownloadFileAtPath(const std::optional<std::string>& path, const OptionalError& error) override;
    void didUploadFileAtPath(const std::optional<std::string>& path, const OptionalError& error) override;
    void uploadProgress(std::int64_t done, std::int64_t total) override;
    void downloadProgress(std::int64_t done, std::int64_t total) override;
    void didCopyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest, const OptionalError& error) override;
    void didMoveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest, const OptionalError& error) override;
    void didRenameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to, const OptionalError& error) override;
    void copyProgress(std::int64_t done, std::int64_t total) override;
    void moveProgress(std::int64_t done, std::int64_t total) override;

private:
    // Steps (1) to (3) of every operation with a handler; `store` fills the handler slots.
    template <class Store>
    void beginHandlerOperation(Store&& store);
    template <class Handler, class... Args>
    void complete(Handler WrapperPorxy::*slot, const Args&... args);
    void progress(std::int64_t done, std::int64_t total);
    // The wrapper, when it has its connection; the guard of the plain operations.
    std::shared_ptr<BaseWrapper> guardedWrapper() const;
    // Tells the delegate, when it implements the callback.
    template <class F>
    void tellDelegate(WrapperCallback callback, F&& call) const;
    void reportDownload(const std::optional<std::string>& path, const OptionalError& error) const;
    // The cache path of a record under the connection's cache folder `root`; `lastMade` (when
    // given) names the folder made last, which is not looked for again.
    static std::string cachePathUnderRoot(BHMetadata& metadata, const ServerInfo& serverInfo, const std::string& root,
                                          std::string* lastMade);

    const std::shared_ptr<ServerInfo> serverInfo_;
    std::shared_ptr<BaseWrapper> wrapper_;  // set once while constructing
    bool reuseSmbContext_ = false;

    // Guards the handler slots, the delegate, the save-to folder, the self-hold and the cancel flag.
    mutable std::mutex mutex_;
    // Held while a handler runs and while `cancel` raises its flag, so no handler starts after cancel.
    std::recursive_mutex deliveryMutex_;
    ListDirHandler listDirHandler_;
    PathHandler downloadCompleteHandler_;
    ProgressHandler progressUpdateHandler_;
    PairHandler copyCompleteHandler_;
    PairHandler moveCompleteHandler_;
    PathHandler uploadCompleteHandler_;
    PairHandler renameCompleteHandler_;
    std::weak_ptr<WrapperPorxyDelegate> delegate_;
    std::optional<std::string> saveToFolder_;
    std::optional<std::string> downloadTarget_;
    std::shared_ptr<WrapperPorxy> selfHold_;
    bool cancelled_ = false;
};

}  // namespace bh
