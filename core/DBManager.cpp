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

DBManager::~DBManager() { closeDB(); }

bool DBManager::openDB() {
    auto guard = lock();
    if (isOpened_) return true;

    std::string path = CommonUtils::getDBFolderPath();
    if (path.empty()) {  // no container: never fall back to a file in the working folder
        platform::log::system("openDB failed: no database folder");
        return false;
    }
    if (path.back() != '/') path += '/';
    path += "db.sqlite";
    createPrivateFile(path);

    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // The open itself reads nothing; make a file that is no database fail here, not in
        // every later statement.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        platform::log::system(std::string("openDB failed: ") + sqlite3_errstr(rc));
        sqlite3_close(db);
        return false;
    }
    database_ = db;
    createDBTables();
    initData();
    isOpened_ = true;
    return true;
}

void DBManager::closeDB() {
    auto guard = lock();
    if (!isOpened_) return;
    sqlite3_close_v2(database_);
    database_ = nullptr;
    isOpened_ = false;
}

bool DBManager::isOpened() const {
    auto guard = lock();
    return isOpened_;
}

sqlite3* DBManager::getDatabase() const {
    auto guard = lock();
    return database_;
}

bool DBManager::execDDL(const std::string& sql) {
    auto guard = lock();
    if (!database_) return false;
    return sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

void DBManager::execSQL(const std::string& sql) {
    auto guard = lock();
    if (!database_) return;
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt_, nullptr) == SQLITE_OK) sqlite3_step(stmt_);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void DBManager::createDBTables() {
    // Each on its own; a failing one does not stop the others.
    for (const char* sql : kSchema) execDDL(sql);
}

void DBManager::initData() {}

}  // namespace bh
