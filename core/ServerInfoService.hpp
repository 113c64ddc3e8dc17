#pragma once
#include "core/DBManager.hpp"
#include "core/ServerInfo.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bh {

// Loads the saved connections from the shared database and writes them back. Each write is
// one transaction, so a failure (for example the main application keeping its write lock
// past the busy time-out) leaves what was stored before; the writes return why then.
class ServerInfoService {
public:
    using List = std::vector<std::shared_ptr<ServerInfo>>;

    static ServerInfoService& sharedServerInfoService();

    explicit ServerInfoService(DBManager& db);
    ServerInfoService(const ServerInfoService&) = delete;
    ServerInfoService& operator=(const ServerInfoService&) = delete;

    // A failed read gives what could be read; `status` (when given) then says why the list is
    // partial: a connection whose properties could not be read is left out, never handed out
    // with half or none of them.
    List allServerInfos(DbStatus* status = nullptr);
    List serverInfosWithProtocolType(std::int32_t protocolType, DbStatus* status = nullptr);
    // None when there is no such connection or it could not be read (see `status`).
    std::shared_ptr<ServerInfo> serverInfoWithServerID(const std::string& serverID, DbStatus* status = nullptr);

    // Identifiers that begin with "BrivexSync" are never written; those calls do nothing and
    // succeed. Values the record holds as unreadable are written back as they were stored.
    DbStatus saveOrUpdateServerInfo(const std::shared_ptr<ServerInfo>& info);
    DbStatus saveServerInfo(const std::shared_ptr<ServerInfo>& info);
    DbStatus updateServerInfo(const std::shared_ptr<ServerInfo>& info);
    DbStatus deleteServerInfo(const std::shared_ptr<ServerInfo>& info);
    DbStatus updateLeacyFTPConnection(const std::shared_ptr<ServerInfo>& info);

    // Tests only: called with "read" after each connection's properties are read and with
    // "write" after each property is written, inside the transaction; it may throw.
    using FaultHook = void (*)(std::string_view stage);
    static void setFaultHookForTesting(FaultHook hook);

    // Keyed records ("CONNECTION_SORT_ID") first in natural order (case ignored, digit runs by
    // value), then the others in the order they came.
    static void sortConnections(List& list);
    // <0, 0 or >0: case ignored, runs of digits compared by numeric value.
    static int naturalCompare(const std::string& a, const std::string& b);

private:
    List read(const char* sql, const std::function<bool(Statement&)>& bind, bool firstOnly, DbStatus* status);
    DbStatus write(const std::string& what, const std::function<DbStatus(sqlite3*)>& body);

    DBManager& db_;
};

}  // namespace bh
