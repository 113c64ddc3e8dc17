#pragma once
#include <mutex>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace bh {

// The one connection of the process to the shared "db.sqlite" (written by the main
// application too). Open and close from the program's main flow; the store takes lock()
// around each of its operations so a close never pulls the handle from under it.
class DBManager {
public:
    // How long a statement waits for the main application's write lock.
    static constexpr int kBusyTimeoutMs = 3000;

    static DBManager& sharedDBManager();

    DBManager() = default;
    ~DBManager();
    DBManager(const DBManager&) = delete;
    DBManager& operator=(const DBManager&) = delete;

    bool openDB();
    void closeDB();
    bool isOpened() const;
    // None before the first successful open and after a close.
    sqlite3* getDatabase() const;

    // Only for constant statements of our own.
    bool execDDL(const std::string& sql);
    void execSQL(const std::string& sql);

    void createDBTables();
    void initData();

    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }

private:
    mutable std::recursive_mutex mutex_;
    bool isOpened_ = false;
    sqlite3* database_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace bh
