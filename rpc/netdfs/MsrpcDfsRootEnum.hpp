#pragma once
// NetrDfsEnumEx at level 200: the names of a server's DFS roots.
#include <string>
#include <vector>

#include "rpc/netdfs/netdfs.hpp"
#include "smb/cmd/CifsShareInfo.hpp"

namespace rivorido::rpc {

class MsrpcDfsRootEnum : public netdfs::NetrDfsEnumEx {
public:
    // dfs_name is the server name as given.
    explicit MsrpcDfsRootEnum(const std::string& server);

    // One share record per decoded root (type 0, no remark), no more than the count says.
    std::vector<CifsShareInfo> getEntries() const;
};

}  // namespace rivorido::rpc
