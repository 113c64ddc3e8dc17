#include "core/DBManager.hpp"

#include "core/CommonUtils.hpp"
#include "platform/log/Log.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace bh {

namespace {

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS bookmarks (id INTEGER PRIMARY KEY, file_path TEXT, bookmark_page INTEGER)",
    "CREATE TABLE IF NOT EXISTS server_info (id INTEGER PRIMARY KEY, server_uuid TEXT, protocol_type INTEGER, "
    "display_name TEXT)",
    "CREATE TABLE IF NOT EXISTS server_props (id INTEGER PRIMARY KEY, server_uuid TEXT, key TEXT, value TEXT)",
    "CREATE TABLE IF NOT EXISTS ads_2 (id INTEGER PRIMARY KEY, app_id INTEGER UNIQUE, link TEXT, image_name TEXT, "
    "version INTEGER, adtype INTEGER, ad_percentage INTEGER, title TEXT, message TEXT, status INTEGER)",
    "CREATE TABLE IF NOT EXISTS transmission_info_3 (id INTEGER PRIMARY KEY, server_uuid TEXT, target_server_uuid "
    "TEXT, source_path TEXT, target_name TEXT, target_path TEXT, protocol_type INTEGER, transmission_type INTEGER, "
    "transmission_status INTEGER, transmission_percent FLOAT, source_filename TEXT, file_format TEXT, "
    "file_identifier TEXT, source_timestamp REAL, message TEXT, sync INTEGER)",
    "CREATE TABLE IF NOT EXISTS favorites (id INTEGER PRIMARY KEY, file_path TEXT, server_uuid TEXT)",
    "CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY, file_path TEXT, server_uuid TEXT, timestamp REAL)",
};

// The database holds the saved passwords: a file we create is for this user only.
void createPrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

DBManager& DBManager::sharedDBManager() {
    static DBManager* instance = new DBManager();  // lives for the process
    return *instance;
}

DbStatus DBManager::openDB() {
    auto guard = lock();
    if (database_) return {};

    std::string path = CommonUtils::getDBFolderPath();
    if (path.empty()) {  // no container: never fall back to a file in the working folder
        platform::log::system("openDB failed: no database folder");
        return DbStatus::failure("no database folder");
    }
    if (path.back() != '/') path += '/';
    path += "db.sqlite";
    createPrivateFile(path);

    DbStatus status;
    database_ = Database::open(path, kBusyTimeoutMs, status);
    if (database_) status = createDBTables();
    if (!status) {
        platform::log::system("openDB failed: " + status.describe());
        database_.reset();
        return status;
    }
    initData();
    return {};
}

void DBManager::closeDB() {
    auto guard = lock();
    database_.reset();
}

bool DBManager::isOpened() const {
    auto guard = lock();
    return database_ != nullptr;
}

sqlite3* DBManager::getDatabase() const {
    auto guard = lock();
    return database_ ? database_->handle() : nullptr;
}

bool DBManager::execDDL(const std::string& sql) {
    auto guard = lock();
    return database_ && database_->exec(sql.c_str()).ok();
}

DbStatus DBManager::execSQL(const std::string& sql) {
    auto guard = lock();
    if (!database_) return DbStatus::failure("database not open");
    Statement st(database_->handle(), sql.c_str());
    if (st.step() == SQLITE_ROW) return {};  // a query: its first row is there
    return st.status();
}

DbStatus DBManager::createDBTables() {
    auto guard = lock();
    if (!database_) return DbStatus::failure("database not open");
    DbStatus first;
    for (const char* sql : kSchema) {
        DbStatus st = database_->exec(sql);
        if (!st && first) first = std::move(st);
    }
    return first;
}

void DBManager::initData() {}

}  // namespace bh
