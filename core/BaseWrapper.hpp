#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/BHMetadata.hpp"
#include "core/ErrorUtils.hpp"
#include "core/WrapperPorxyDelegate.hpp"

namespace bh {

class ServerInfo;

// A failure with a name and a reason, as the wrapper base and the SMB wrapper family raise them.
class NamedException : public std::exception {
public:
    NamedException(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}
    const std::string& name() const noexcept { return name_; }
    const std::string& reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string name_;
    std::string reason_;
};

// The client of one saved connection; one subclass per protocol. The facade creates it, starts
// its operations and is its delegate. The asynchronous defaults only log; the synchronous ones
// raise "NOT IMPL". Wrappers are shared (their tasks keep them alive through shared_from_this);
// the properties may be read and written from any thread.
class BaseWrapper : public std::enable_shared_from_this<BaseWrapper> {
public:
    explicit BaseWrapper(std::shared_ptr<ServerInfo> serverInfo);
    virtual ~BaseWrapper();
    BaseWrapper(const BaseWrapper&) = delete;
    BaseWrapper& operator=(const BaseWrapper&) = delete;

    // ---- Properties
    std::shared_ptr<WrapperPorxyDelegate> delegate() const;
    virtual void setDelegate(std::weak_ptr<WrapperPorxyDelegate> delegate);
    std::shared_ptr<ServerInfo> serverInfo() const;
    virtual void setServerInfo(std::shared_ptr<ServerInfo> serverInfo);
    bool cancelled() const { return cancelled_.load(); }
    void setCancelled(bool cancelled) { cancelled_.store(cancelled); }
    std::optional<std::string> saveToFolder() const;
    virtual void setSaveToFolder(std::optional<std::string> folder);
    bool quickDownload() const { return quickDownload_.load(); }
    void setQuickDownload(bool quick) { quickDownload_.store(quick); }

    // ---- Asynchronous operations (report through the delegate)
    virtual void contentsOfDirectoryAtPath(const BHMetadataPtr& folder);
    // saveTo: for a file, the full path of the file to write.
    virtual void startDownload(const BHMetadataPtr& metadata, const std::string& saveTo);
    virtual void startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder);
    // The presenting controller of the sign-in screens, opaque here.
    virtual void signIn(const std::shared_ptr<void>& presenter);
    virtual void signOut();
    virtual void cancelDownload();
    virtual void cancelUpload();
    virtual void cancelListContents();
    virtual void cancelSearch();
    virtual void loadStreamableURLForFile(const BHMetadataPtr& file);
    virtual void searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword);
    virtual void createFolder(const BHMetadataPtr& folder);
    // `delete:` of the protocol ("delete" is taken in C++).
    virtual void deleteWithMetadata(const MetadataList& items);
    virtual void copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest);
    virtual void moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest);
    virtual void renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to);

    // ---- Synchronous operations; the base raises NamedException "NOT IMPL".
    virtual std::optional<MetadataList> contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError& error);
    virtual bool createFolderSync(const BHMetadataPtr& folder, OptionalError& error);
    virtual bool startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError& error);
    virtual bool startDownloadThumbnailSync(const BHMetadataPtr& metadata);

protected:
    // Calls `call(delegate)` when there is a delegate, it implements the callback and the wrapper
    // was not cancelled; true when it was called. The delegate is read at this moment, so one
    // detached in the meantime receives nothing.
    template <class F>
    bool notifyDelegate(WrapperCallback callback, F&& call) const {
        if (cancelled()) return false;
        std::shared_ptr<WrapperPorxyDelegate> d = delegate();
        if (!d || !d->respondsToCallback(callback)) return false;
        std::forward<F>(call)(*d);
        return true;
    }

    // The "NOT IMPL" failure for an operation, e.g. "contentsOfDirectoryAtPathSync:error:".
    [[noreturn]] static void raiseNotImplemented(const char* selector);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<WrapperPorxyDelegate> delegate_;
    std::shared_ptr<ServerInfo> serverInfo_;
    std::optional<std::string> saveToFolder_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> quickDownload_{false};
};

// Extra setters that only some wrappers have; the facade looks for them by protocol type.
// Google Drive: the option of its next upload.
class WrapperUploadOption {
public:
    virtual ~WrapperUploadOption() = default;
    virtual void setUploadOption(std::int32_t option) = 0;
};

// The SMB wrapper family: reuse of the SMB context.
class WrapperSmbContext {
public:
    virtual ~WrapperSmbContext() = default;
    virtual void setReuseSmbContext(bool reuse) = 0;
};

}  // namespace bh
