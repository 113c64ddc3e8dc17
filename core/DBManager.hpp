#pragma once
#include "core/Database.hpp"

#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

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
    DBManager(const DBManager&) = delete;
    DBManager& operator=(const DBManager&) = delete;

    // Fails (and stays closed) when the file cannot be opened, is no database, or the schema
    // cannot be made.
    DbStatus openDB();
    void closeDB();
    bool isOpened() const;
    // None before the first successful open and after a close. Use it only under lock().
    sqlite3* getDatabase() const;

    // Only for constant statements of our own.
    bool execDDL(const std::string& sql);
    DbStatus execSQL(const std::string& sql);

    // Every statement runs, a failing one does not stop the others; the first failure is the result.
    DbStatus createDBTables();
    void initData();

    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }

private:
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<Database> database_;
};

}  // namespace bh
