#include "core/ServerInfoService.hpp"

#include "core/BrivexCrypto.hpp"
#include "platform/log/Log.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

namespace bh {

namespace {

const std::string kPasswordKey = "SMB_PASSWORD_KEY_2";
const std::string kTempLoginNameKey = "SMB_TEMP_LOGIN_NAME_KEY";
const std::string kTempLoginPasswdKey = "SMB_TEMP_LOGIN_PASSWD_KEY";
const std::string kNeedSigninKey = "NEED_SIGNIN";
const std::string kSortIdKey = "CONNECTION_SORT_ID";
const std::string kReservedPrefix = "BrivexSync";

constexpr const char* kSelectAll = "SELECT server_uuid, protocol_type, display_name FROM server_info";
constexpr const char* kSelectByType =
    "SELECT server_uuid, protocol_type, display_name FROM server_info WHERE protocol_type=?";
constexpr const char* kSelectById =
    "SELECT server_uuid, protocol_type, display_name FROM server_info WHERE server_uuid=?";
constexpr const char* kSelectProps = "SELECT key, value FROM server_props WHERE server_uuid = ?";
constexpr const char* kInsertInfo = "INSERT INTO server_info (server_uuid, protocol_type, display_name) VALUES (?, ?, ?)";
constexpr const char* kInsertProp = "INSERT INTO server_props (server_uuid, key, value) VALUES (?, ?, ?)";
constexpr const char* kUpdateName = "UPDATE server_info SET display_name=? WHERE server_uuid=?";
constexpr const char* kDeleteProps = "DELETE FROM server_props WHERE server_uuid=?";
constexpr const char* kDeleteInfo = "DELETE FROM server_info WHERE server_uuid=?";
constexpr const char* kUpdateType = "UPDATE server_info SET protocol_type=? WHERE server_uuid=?";

std::atomic<ServerInfoService::FaultHook> gFaultHook{nullptr};

void probe(std::string_view stage) {
    if (const auto hook = gFaultHook.load(std::memory_order_acquire)) hook(stage);
}

bool isReserved(const std::string& id) { return id.compare(0, kReservedPrefix.size(), kReservedPrefix) == 0; }

void logFailure(const std::string& what, const DbStatus& status) {
    platform::log::system(what + " failed: " + status.describe());
}

struct LoadedProps {
    ServerInfo::Props props;
    ServerInfo::StoredValues unreadable;
};

// The properties of one connection; none when reading stopped part way or never started, so
// that nobody gets (and later writes back) half of them.
std::optional<LoadedProps> loadProps(sqlite3* db, const std::string& serverID, const BrivexCrypto& crypto,
                                     DbStatus& status) {
    LoadedProps loaded;
    Statement st(db, kSelectProps);
    if (!st.bind(1, serverID)) {
        status = st.status();
        logFailure("Reading connection properties", status);
        return std::nullopt;
    }
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        auto key = st.text(0);
        const bool blob = st.isBlob(1);  // asked before reading, which may convert the value
        auto stored = st.bytes(1);
        if (!key || !stored) continue;
        std::optional<std::string> value;
        if (isValidUtf8(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(stored->data()),
                                                      stored->size())))
            value = *stored;
        if (value && *key == kPasswordKey) value = crypto.decryptStored(*value);
        if (!value) {
            // Kept as stored: writing "" (or nothing) back would destroy the user's value.
            platform::log::system("Connection " + serverID + ": the stored " + *key +
                                  " cannot be read; it is kept as it is");
            loaded.props.erase(*key);
            loaded.unreadable[*key] = ServerInfo::StoredValue{std::move(*stored), blob};
            continue;
        }
        loaded.unreadable.erase(*key);
        loaded.props[*key] = std::move(*value);
    }
    if (rc != SQLITE_DONE) {
        status = st.status();
        logFailure("Reading connection properties", status);
        return std::nullopt;
    }
    return loaded;
}

// Records from a server_info query; rows without an identifier cannot name a connection and
// are left out. A record whose properties cannot be read is left out too, and `status` tells
// the list is partial.
ServerInfoService::List loadInfos(sqlite3* db, const char* sql, const std::function<bool(Statement&)>& bind,
                                  bool firstOnly, DbStatus& status) {
    ServerInfoService::List list;
    std::vector<ServerInfo::Snapshot> rows;
    {
        Statement st(db, sql);
        if (!bind(st)) {
            status = st.status();
            logFailure("Reading connections", status);
            return list;
        }
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            auto id = st.text(0);
            if (!id) continue;
            ServerInfo::Snapshot row;
            row.serverID = std::move(*id);
            row.protocolType = st.integer(1);
            row.displayName = st.text(2).value_or("Display Name");
            rows.push_back(std::move(row));
            if (firstOnly) break;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            status = st.status();
            logFailure("Reading connections", status);
        }
    }

    const BrivexCrypto crypto;
    for (auto& row : rows) {
        auto props = loadProps(db, row.serverID, crypto, status);
        if (!props) continue;
        probe("read");
        row.props = std::move(props->props);
        row.unreadable = std::move(props->unreadable);
        auto info = std::make_shared<ServerInfo>();
        info->assign(std::move(row));
        list.push_back(std::move(info));
    }
    return list;
}

DbStatus insertProps(sqlite3* db, const ServerInfo::Snapshot& info) {
    const BrivexCrypto crypto;
    Statement st(db, kInsertProp);
    auto insert = [&](const std::string& key, std::string_view value, bool blob) {
        st.reset();
        return st.bind(1, info.serverID) && st.bind(2, key) && st.bindBytes(3, value, blob) && st.run();
    };
    for (const auto& [key, value] : info.props) {
        // A login typed for this use only stays in memory.
        if (key == kTempLoginNameKey || key == kTempLoginPasswdKey) continue;
        std::string stored = value;
        if (key == kPasswordKey) {
            stored = crypto.encryptString(value);
            // Never store a lost password.
            if (stored.empty()) return DbStatus::failure("the password could not be enciphered");
        }
        if (!insert(key, stored, false)) return st.status();
        probe("write");
    }
    for (const auto& [key, stored] : info.unreadable) {
        if (info.props.count(key) || key == kTempLoginNameKey || key == kTempLoginPasswdKey) continue;
        if (!insert(key, stored.bytes, stored.blob)) return st.status();
    }
    return {};
}

DbStatus insertInfo(sqlite3* db, const ServerInfo::Snapshot& info) {
    Statement st(db, kInsertInfo);
    if (!st.bind(1, info.serverID) || !st.bind(2, info.protocolType) || !st.bind(3, info.displayName) || !st.run())
        return st.status();
    return insertProps(db, info);
}

DbStatus updateInfo(sqlite3* db, const ServerInfo::Snapshot& info) {
    Statement name(db, kUpdateName);
    if (!name.bind(1, info.displayName) || !name.bind(2, info.serverID) || !name.run()) return name.status();
    Statement del(db, kDeleteProps);
    if (!del.bind(1, info.serverID) || !del.run()) return del.status();
    return insertProps(db, info);
}

// Code point at s[i], advancing i; a byte that is not UTF-8 sorts after every code point.
UChar32 nextFolded(const std::string& s, std::int32_t& i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
        i = start + 1;
        return 0x110000 + p[start];
    }
    return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ServerInfoService& ServerInfoService::sharedServerInfoService() {
    static ServerInfoService* instance = new ServerInfoService(DBManager::sharedDBManager());  // lives for the process
    return *instance;
}

ServerInfoService::ServerInfoService(DBManager& db) : db_(db) {}

void ServerInfoService::setFaultHookForTesting(FaultHook hook) { gFaultHook.store(hook, std::memory_order_release); }

ServerInfoService::List ServerInfoService::read(const char* sql, const std::function<bool(Statement&)>& bind,
                                                bool firstOnly, DbStatus* status) {
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    DbStatus result;
    List list;
    {
        // One snapshot for the whole read, so the main application cannot change rows between
        // the connections and their properties.
        Transaction tx(db, Transaction::Kind::Deferred);
        if (!tx.status()) result = tx.status();
        list = loadInfos(db, sql, bind, firstOnly, result);
        if (tx.active()) tx.commit();
    }
    if (status) *status = std::move(result);
    return list;
}

DbStatus ServerInfoService::write(const std::string& what, const std::function<DbStatus(sqlite3*)>& body) {
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    Transaction tx(db, Transaction::Kind::Immediate);
    DbStatus status = tx.status();
    if (status) status = body(db);
    if (status) status = tx.commit();
    if (!status) logFailure(what, status);
    return status;
}

ServerInfoService::List ServerInfoService::allServerInfos(DbStatus* status) {
    auto list = read(kSelectAll, [](Statement&) { return true; }, false, status);
    sortConnections(list);
    return list;
}

ServerInfoService::List ServerInfoService::serverInfosWithProtocolType(std::int32_t protocolType, DbStatus* status) {
    return read(kSelectByType, [&](Statement& st) { return st.bind(1, protocolType); }, false, status);
}

std::shared_ptr<ServerInfo> ServerInfoService::serverInfoWithServerID(const std::string& serverID, DbStatus* status) {
    auto list = read(kSelectById, [&](Statement& st) { return st.bind(1, serverID); }, true, status);
    return list.empty() ? nullptr : list.front();
}

DbStatus ServerInfoService::saveOrUpdateServerInfo(const std::shared_ptr<ServerInfo>& info) {
    if (!info) return DbStatus::failure("no record");
    const std::string id = info->serverID();
    if (isReserved(id)) return {};
    // The look-up runs inside the write transaction, so nobody inserts the same connection
    // between it and our write.
    return write("Saving connection " + id, [&](sqlite3* db) {
        Statement lookup(db, kSelectById);
        if (!lookup.bind(1, id)) return lookup.status();
        const int rc = lookup.step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return lookup.status();
        if (rc == SQLITE_DONE) return insertInfo(db, info->snapshot());
        info->resetIfTrue(kNeedSigninKey, "NO");
        return updateInfo(db, info->snapshot());
    });
}

DbStatus ServerInfoService::saveServerInfo(const std::shared_ptr<ServerInfo>& info) {
    if (!info) return DbStatus::failure("no record");
    const auto snap = info->snapshot();
    if (isReserved(snap.serverID)) return {};
    return write("Saving connection " + snap.serverID, [&](sqlite3* db) { return insertInfo(db, snap); });
}

DbStatus ServerInfoService::updateServerInfo(const std::shared_ptr<ServerInfo>& info) {
    if (!info) return DbStatus::failure("no record");
    const auto snap = info->snapshot();
    if (isReserved(snap.serverID)) return {};
    return write("Updating connection " + snap.serverID, [&](sqlite3* db) { return updateInfo(db, snap); });
}

DbStatus ServerInfoService::deleteServerInfo(const std::shared_ptr<ServerInfo>& info) {
    if (!info) return DbStatus::failure("no record");
    const std::string id = info->serverID();
    if (isReserved(id)) return {};
    return write("Deleting connection " + id, [&](sqlite3* db) {
        Statement delInfo(db, kDeleteInfo);
        if (!delInfo.bind(1, id) || !delInfo.run()) return delInfo.status();
        Statement delProps(db, kDeleteProps);
        if (!delProps.bind(1, id) || !delProps.run()) return delProps.status();
        return DbStatus();
    });
}

DbStatus ServerInfoService::updateLeacyFTPConnection(const std::shared_ptr<ServerInfo>& info) {
    if (!info) return DbStatus::failure("no record");
    const auto snap = info->snapshot();
    if (isReserved(snap.serverID)) return {};
    return write("Updating connection " + snap.serverID, [&](sqlite3* db) {
        Statement st(db, kUpdateType);
        if (!st.bind(1, snap.protocolType) || !st.bind(2, snap.serverID) || !st.run()) return st.status();
        return DbStatus();
    });
}

int ServerInfoService::naturalCompare(const std::string& a, const std::string& b) {
    std::int32_t i = 0;
    std::int32_t j = 0;
    const auto na = static_cast<std::int32_t>(a.size());
    const auto nb = static_cast<std::int32_t>(b.size());
    while (i < na && j < nb) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::int32_t ea = i;
            while (ea < na && isDigit(a[ea])) ++ea;
            std::int32_t eb = j;
            while (eb < nb && isDigit(b[eb])) ++eb;
            while (i < ea - 1 && a[i] == '0') ++i;  // value, not spelling: "007" is 7
            while (j < eb - 1 && b[j] == '0') ++j;
            if (ea - i != eb - j) return ea - i < eb - j ? -1 : 1;
            const int c = a.compare(i, ea - i, b, j, eb - j);
            if (c != 0) return c < 0 ? -1 : 1;
            i = ea;
            j = eb;
            continue;
        }
        const UChar32 ca = nextFolded(a, i);
        const UChar32 cb = nextFolded(b, j);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < na) return 1;
    if (j < nb) return -1;
    return 0;
}

void ServerInfoService::sortConnections(List& list) {
    std::vector<std::pair<std::optional<std::string>, std::shared_ptr<ServerInfo>>> keyed;
    keyed.reserve(list.size());
    for (auto& info : list) keyed.emplace_back(info ? info->valueForKey(kSortIdKey) : std::nullopt, std::move(info));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        if (x.first && y.first) return naturalCompare(*x.first, *y.first) < 0;
        return x.first.has_value() && !y.first.has_value();
    });
    for (std::size_t k = 0; k < keyed.size(); ++k) list[k] = std::move(keyed[k].second);
}

}  // namespace bh
