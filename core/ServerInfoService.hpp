#pragma once
#include "core/DBManager.hpp"
#include "core/ServerInfo.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bh {

// Loads the saved connections from the shared database and writes them back. Each write is
// one transaction, so a failure (for example the main application keeping its write lock
// past the busy time-out) leaves what was stored before; the writes return false then.
class ServerInfoService {
public:
    using List = std::vector<std::shared_ptr<ServerInfo>>;

    static ServerInfoService& sharedServerInfoService();

    explicit ServerInfoService(DBManager& db);
    ServerInfoService(const ServerInfoService&) = delete;
    ServerInfoService& operator=(const ServerInfoService&) = delete;

    List allServerInfos();
    List serverInfosWithProtocolType(std::int32_t protocolType);
    std::shared_ptr<ServerInfo> serverInfoWithServerID(const std::string& serverID);

    // Identifiers that begin with "BrivexSync" are never written; those calls do nothing and
    // return true.
    bool saveOrUpdateServerInfo(const std::shared_ptr<ServerInfo>& info);
    bool saveServerInfo(const std::shared_ptr<ServerInfo>& info);
    bool updateServerInfo(const std::shared_ptr<ServerInfo>& info);
    bool deleteServerInfo(const std::shared_ptr<ServerInfo>& info);
    bool updateLeacyFTPConnection(const std::shared_ptr<ServerInfo>& info);

    // Keyed records ("CONNECTION_SORT_ID") first in natural order (case ignored, digit runs by
    // value), then the others in the order they came.
    static void sortConnections(List& list);
    // <0, 0 or >0: case ignored, runs of digits compared by numeric value.
    static int naturalCompare(const std::string& a, const std::string& b);

private:
    DBManager& db_;
};

}  // namespace bh
