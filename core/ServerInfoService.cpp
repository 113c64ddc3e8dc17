#include "core/ServerInfoService.hpp"

#include "core/BrivexCrypto.hpp"
#include "platform/log/Log.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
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

// The reason of the last failed statement; a later finalize may clear the connection's own.
thread_local std::string tLastError;

void noteError(sqlite3* db) { tLastError = db ? sqlite3_errmsg(db) : "database not open"; }

bool isReserved(const std::string& id) { return id.compare(0, kReservedPrefix.size(), kReservedPrefix) == 0; }

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (!db || sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            noteError(db);
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    bool bind(int index, const std::string& text) {
        return bound(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    bool bind(int index, const std::optional<std::string>& text) {
        return text ? bind(index, *text) : bound(sqlite3_bind_null(stmt_, index));
    }
    bool bind(int index, std::int32_t value) { return bound(sqlite3_bind_int(stmt_, index, value)); }
    int step() {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) noteError(db_);
        return rc;
    }

    // The column as UTF-8 text; none for NULL and for bytes that are not UTF-8. Numbers give
    // SQLite's text form of them.
    std::optional<std::string> text(int col) const {
        const int type = sqlite3_column_type(stmt_, col);
        if (type == SQLITE_NULL) return std::nullopt;
        const void* p = type == SQLITE_BLOB ? sqlite3_column_blob(stmt_, col)
                                            : static_cast<const void*>(sqlite3_column_text(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        if (n < 0 || (!p && n > 0)) return std::nullopt;
        const auto* bytes = static_cast<const std::uint8_t*>(p);
        if (n > 0 && !isValidUtf8(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(n))))
            return std::nullopt;
        return n > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n)) : std::string();
    }

private:
    bool bound(int rc) {
        if (rc != SQLITE_OK) noteError(db_);
        return rc == SQLITE_OK;
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void logFailure(const std::string& what) { platform::log::system(what + " failed: " + tLastError); }

bool execNoting(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    noteError(db);
    return false;
}

// The properties of one connection; none when reading stopped part way, so that nobody gets
// (and later writes back) half of them.
std::optional<ServerInfo::Props> loadProps(sqlite3* db, const std::string& serverID) {
    ServerInfo::Props props;
    Statement st(db, kSelectProps);
    if (!st.ok() || !st.bind(1, serverID)) return props;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        auto key = st.text(0);
        auto value = st.text(1);
        if (!key || !value) continue;
        if (*key == kPasswordKey) {
            value = BrivexCrypto().decryptString(*value);
            if (!value) {
                props.erase(*key);
                continue;
            }
        }
        props[*key] = std::move(*value);
    }
    if (rc != SQLITE_DONE) {
        logFailure("Reading connection properties");
        return std::nullopt;
    }
    return props;
}

// Records from a server_info query; rows without an identifier cannot name a connection and
// are left out.
ServerInfoService::List loadInfos(sqlite3* db, const char* sql, const std::function<bool(Statement&)>& bind,
                                  bool firstOnly) {
    ServerInfoService::List list;
    Statement st(db, sql);
    if (!st.ok() || !bind(st)) return list;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        auto id = st.text(0);
        if (!id) continue;
        auto info = std::make_shared<ServerInfo>();
        info->setServerID(std::move(*id));
        info->setProtocolType(sqlite3_column_int(st.get(), 1));
        info->setDisplayName(st.text(2).value_or("Display Name"));
        list.push_back(std::move(info));
        if (firstOnly) break;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) logFailure("Reading connections");

    ServerInfoService::List complete;
    for (auto& info : list) {
        auto props = loadProps(db, info->serverID());
        if (!props) continue;
        info->setProps(std::move(*props));
        complete.push_back(std::move(info));
    }
    return complete;
}

// One snapshot for the whole read, so the main application cannot change rows between the
// connections and their properties.
template <typename Fn>
auto inReadTransaction(sqlite3* db, Fn fn) {
    const bool began = db && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    auto result = fn();
    if (began) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return result;
}

bool inWriteTransaction(sqlite3* db, const std::string& what, const std::function<bool()>& body) {
    if (!db) noteError(db);
    if (!db || !execNoting(db, "BEGIN IMMEDIATE")) {
        logFailure(what);
        return false;
    }
    if (body() && execNoting(db, "COMMIT")) return true;
    logFailure(what);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool runStatement(Statement& st) { return st.ok() && st.step() == SQLITE_DONE; }

bool insertProps(sqlite3* db, const std::string& serverID, const ServerInfo::Props& props) {
    for (const auto& [key, value] : props) {
        // A login typed for this use only stays in memory.
        if (key == kTempLoginNameKey || key == kTempLoginPasswdKey) continue;
        std::string stored = value;
        if (key == kPasswordKey) {
            stored = BrivexCrypto().encryptString(value);
            if (stored.empty()) {  // never store a lost password
                tLastError = "the password could not be enciphered";
                return false;
            }
        }
        Statement st(db, kInsertProp);
        if (!st.ok() || !st.bind(1, serverID) || !st.bind(2, key) || !st.bind(3, stored) || !runStatement(st))
            return false;
    }
    return true;
}

bool insertInfo(sqlite3* db, const ServerInfo& info) {
    const std::string id = info.serverID();
    Statement st(db, kInsertInfo);
    if (!st.ok() || !st.bind(1, id) || !st.bind(2, info.protocolType()) || !st.bind(3, info.displayName()) ||
        !runStatement(st))
        return false;
    return insertProps(db, id, info.props());
}

bool updateInfo(sqlite3* db, const ServerInfo& info) {
    const std::string id = info.serverID();
    Statement name(db, kUpdateName);
    if (!name.ok() || !name.bind(1, info.displayName()) || !name.bind(2, id) || !runStatement(name)) return false;
    Statement del(db, kDeleteProps);
    if (!del.ok() || !del.bind(1, id) || !runStatement(del)) return false;
    return insertProps(db, id, info.props());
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

ServerInfoService::List ServerInfoService::allServerInfos() {
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    auto list = inReadTransaction(db, [&] { return loadInfos(db, kSelectAll, [](Statement&) { return true; }, false); });
    sortConnections(list);
    return list;
}

ServerInfoService::List ServerInfoService::serverInfosWithProtocolType(std::int32_t protocolType) {
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    return inReadTransaction(db, [&] {
        return loadInfos(db, kSelectByType, [&](Statement& st) { return st.bind(1, protocolType); }, false);
    });
}

std::shared_ptr<ServerInfo> ServerInfoService::serverInfoWithServerID(const std::string& serverID) {
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    auto list = inReadTransaction(
        db, [&] { return loadInfos(db, kSelectById, [&](Statement& st) { return st.bind(1, serverID); }, true); });
    return list.empty() ? nullptr : list.front();
}

bool ServerInfoService::saveOrUpdateServerInfo(const std::shared_ptr<ServerInfo>& info) {
    if (!info || isReserved(info->serverID())) return static_cast<bool>(info);
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    // The look-up runs inside the write transaction, so nobody inserts the same connection
    // between it and our write.
    return inWriteTransaction(db, "Saving connection " + info->serverID(), [&] {
        Statement lookup(db, kSelectById);
        if (!lookup.ok() || !lookup.bind(1, info->serverID())) return false;
        const int rc = lookup.step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
        if (rc == SQLITE_DONE) return insertInfo(db, *info);
        const auto needSignin = info->valueForKey(kNeedSigninKey);
        if (needSignin && textBoolValue(*needSignin)) info->setValue("NO", kNeedSigninKey);
        return updateInfo(db, *info);
    });
}

bool ServerInfoService::saveServerInfo(const std::shared_ptr<ServerInfo>& info) {
    if (!info || isReserved(info->serverID())) return static_cast<bool>(info);
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    return inWriteTransaction(db, "Saving connection " + info->serverID(), [&] { return insertInfo(db, *info); });
}

bool ServerInfoService::updateServerInfo(const std::shared_ptr<ServerInfo>& info) {
    if (!info || isReserved(info->serverID())) return static_cast<bool>(info);
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    return inWriteTransaction(db, "Updating connection " + info->serverID(), [&] { return updateInfo(db, *info); });
}

bool ServerInfoService::deleteServerInfo(const std::shared_ptr<ServerInfo>& info) {
    if (!info || isReserved(info->serverID())) return static_cast<bool>(info);
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    const std::string id = info->serverID();
    return inWriteTransaction(db, "Deleting connection " + id, [&] {
        Statement delInfo(db, kDeleteInfo);
        if (!delInfo.ok() || !delInfo.bind(1, id) || !runStatement(delInfo)) return false;
        Statement delProps(db, kDeleteProps);
        return delProps.ok() && delProps.bind(1, id) && runStatement(delProps);
    });
}

bool ServerInfoService::updateLeacyFTPConnection(const std::shared_ptr<ServerInfo>& info) {
    if (!info || isReserved(info->serverID())) return static_cast<bool>(info);
    auto guard = db_.lock();
    sqlite3* db = db_.getDatabase();
    Statement st(db, kUpdateType);
    if (st.ok() && st.bind(1, info->protocolType()) && st.bind(2, info->serverID()) && runStatement(st)) return true;
    logFailure("Updating connection " + info->serverID());
    return false;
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
