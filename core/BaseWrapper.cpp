#include "core/BaseWrapper.hpp"

#include "core/ServerInfo.hpp"
#include "platform/log/Log.hpp"

namespace bh {

namespace {
void logLine(const char* line) { platform::log::system(line); }
}  // namespace

BaseWrapper::BaseWrapper(std::shared_ptr<ServerInfo> serverInfo) : serverInfo_(std::move(serverInfo)) {}

BaseWrapper::~BaseWrapper() = default;

std::shared_ptr<WrapperPorxyDelegate> BaseWrapper::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void BaseWrapper::setDelegate(std::weak_ptr<WrapperPorxyDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ServerInfo> BaseWrapper::serverInfo() const {
    std::lock_guard lock(mutex_);
    return serverInfo_;
}

void BaseWrapper::setServerInfo(std::shared_ptr<ServerInfo> serverInfo) {
    std::lock_guard lock(mutex_);
    serverInfo_ = std::move(serverInfo);
}

std::optional<std::string> BaseWrapper::saveToFolder() const {
    std::lock_guard lock(mutex_);
    return saveToFolder_;
}

void BaseWrapper::setSaveToFolder(std::optional<std::string> folder) {
    std::lock_guard lock(mutex_);
    saveToFolder_ = std::move(folder);
}

void BaseWrapper::contentsOfDirectoryAtPath(const BHMetadataPtr&) { logLine("===== BW:Empty contentsOfDirectoryAtPath"); }
void BaseWrapper::startDownload(const BHMetadataPtr&, const std::string&) { logLine("===== BW:Empty startDownload"); }
void BaseWrapper::startUploadLocalFile(const std::string&, const BHMetadataPtr&) {
    logLine("===== BW:Empty startUploadLocalFile");
}
void BaseWrapper::signIn(const std::shared_ptr<void>&) { logLine("===== BW:Empty signIn"); }
void BaseWrapper::signOut() {}
void BaseWrapper::cancelDownload() { logLine("===== BW:Empty cancelDownload"); }
void BaseWrapper::cancelUpload() { logLine("===== BW:Empty cancelUpload"); }
void BaseWrapper::cancelListContents() { logLine("===== BW:Empty cancelListContents"); }
void BaseWrapper::cancelSearch() {}
void BaseWrapper::loadStreamableURLForFile(const BHMetadataPtr&) { logLine("===== BW:Empty loadStreamableURLForFile"); }
void BaseWrapper::searchContentsWithPath(const BHMetadataPtr&, const std::string&) {
    logLine("===== BW:Empty searchContentsWithKeyword");
}
void BaseWrapper::createFolder(const BHMetadataPtr&) { logLine("===== BW:createFolder"); }
void BaseWrapper::deleteWithMetadata(const MetadataList&) { logLine("===== BW:deleteWithMetadata"); }
void BaseWrapper::copyFrom(const BHMetadataPtr&, const BHMetadataPtr&) { logLine("===== BW:copyFrom"); }
void BaseWrapper::moveFrom(const BHMetadataPtr&, const BHMetadataPtr&) { logLine("===== BW:moveFrom"); }
void BaseWrapper::renameFrom(const BHMetadataPtr&, const BHMetadataPtr&) { logLine("======== BW:rename"); }

void BaseWrapper::raiseNotImplemented(const char* selector) {
    // Named after the base class, whatever the object's own class.
    throw NamedException("NOT IMPL", std::string("Method -[BaseWrapper ") + selector + "] is not implemented!");
}

std::optional<MetadataList> BaseWrapper::contentsOfDirectoryAtPathSync(const BHMetadataPtr&, OptionalError&) {
    raiseNotImplemented("contentsOfDirectoryAtPathSync:error:");
}

bool BaseWrapper::createFolderSync(const BHMetadataPtr&, OptionalError&) { raiseNotImplemented("createFolderSync:error:"); }

bool BaseWrapper::startDownloadSync(const BHMetadataPtr&, const std::string&, OptionalError&) {
    raiseNotImplemented("startDownloadSync:saveTo:error:");
}

bool BaseWrapper::startDownloadThumbnailSync(const BHMetadataPtr&) { raiseNotImplemented("startDownloadThumbnailSync:"); }

}  // namespace bh
