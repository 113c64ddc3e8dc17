#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/BHMetadata.hpp"
#include "core/ErrorUtils.hpp"

namespace bh {

class ServerInfo;

// The callbacks of a wrapper, in the order of the protocol.
enum class WrapperCallback : int {
    DidListDirectory,
    DidDownloadFileAtPath,
    DidUploadFileAtPath,
    UploadProgress,
    DownloadProgress,
    DidSignedInWithServerInfo,
    DidLoadStreamableURL,
    DidLoadSearchWithContents,
    DidCreateFolder,
    DidDeletePath,
    DidCopyFrom,
    DidMoveFrom,
    DidRenameFrom,
    CopyProgress,
    MoveProgress,
};

using MetadataList = std::vector<BHMetadataPtr>;
using OptionalError = std::optional<Error>;

// Receiver of a wrapper's results. Every callback is optional: a delegate says which ones it
// implements through respondsToCallback, and a wrapper calls only those (several rules depend on
// whether a delegate implements one). The bodies here do nothing.
class WrapperPorxyDelegate {
public:
    virtual ~WrapperPorxyDelegate() = default;

    virtual bool respondsToCallback(WrapperCallback callback) const = 0;

    virtual void didListDirectory(const std::optional<MetadataList>& /*contents*/, const OptionalError& /*error*/) {}
    virtual void didDownloadFileAtPath(const std::optional<std::string>& /*path*/, const OptionalError& /*error*/) {}
    virtual void didUploadFileAtPath(const std::optional<std::string>& /*path*/, const OptionalError& /*error*/) {}
    virtual void uploadProgress(std::int64_t /*done*/, std::int64_t /*total*/) {}
    virtual void downloadProgress(std::int64_t /*done*/, std::int64_t /*total*/) {}
    virtual void didSignedInWithServerInfo(const std::shared_ptr<ServerInfo>& /*info*/, const OptionalError& /*error*/) {}
    virtual void didLoadStreamableURL(const std::optional<std::string>& /*url*/,
                                      const std::optional<std::string>& /*path*/, const OptionalError& /*error*/) {}
    // state: 0 partial, 1 finished, 2 cancelled
    virtual void didLoadSearchWithContents(const MetadataList& /*contents*/, std::int32_t /*state*/,
                                           const OptionalError& /*error*/) {}
    virtual void didCreateFolder(const std::optional<std::string>& /*path*/, const OptionalError& /*error*/) {}
    virtual void didDeletePath(const std::optional<MetadataList>& /*deleted*/, const OptionalError& /*error*/) {}
    virtual void didCopyFrom(const BHMetadataPtr& /*src*/, const BHMetadataPtr& /*dest*/, const OptionalError& /*error*/) {}
    virtual void didMoveFrom(const BHMetadataPtr& /*src*/, const BHMetadataPtr& /*dest*/, const OptionalError& /*error*/) {}
    virtual void didRenameFrom(const BHMetadataPtr& /*from*/, const BHMetadataPtr& /*to*/, const OptionalError& /*error*/) {}
    virtual void copyProgress(std::int64_t /*done*/, std::int64_t /*total*/) {}
    virtual void moveProgress(std::int64_t /*done*/, std::int64_t /*total*/) {}
};

}  // namespace bh
