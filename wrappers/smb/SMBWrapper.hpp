#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "core/BaseWrapper.hpp"
#include "core/WrapperRules.hpp"

namespace bh {

// The base of the SMB wrappers: the root folder of a saved SMB connection and the "smb://" path
// helpers (shared with the facade through WrapperRules), and the search walk every SMB wrapper
// follows. `CifsWrapper` overrides the operations.
class SMBWrapper : public BaseWrapper {
public:
    explicit SMBWrapper(std::shared_ptr<ServerInfo> serverInfo) : BaseWrapper(std::move(serverInfo)) {}
    ~SMBWrapper() override { setCancelled(true); }

    static std::string pureAddressFromFullPath(std::string_view path) {
        return WrapperRules::pureAddressFromFullPath(path);
    }
    static std::string purePathFromFullPath(std::string_view path) { return WrapperRules::purePathFromFullPath(path); }
    static BHMetadataPtr rootFolderWithServerInfo(const ServerInfo& info) {
        return WrapperRules::smbRootFolderWithServerInfo(info);
    }
    // "smb://" + address + ".local" + path.
    static std::string addLocalDomainForFullPath(std::string_view path) {
        return "smb://" + pureAddressFromFullPath(path) + ".local" + purePathFromFullPath(path);
    }
    // The path without its last component, keeping "smb://".
    static std::string stringByDeletingLastPathComponentForSMB(std::string_view path);
};

}  // namespace bh
