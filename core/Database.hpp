#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace bh {

// The outcome of a database step: SQLite's result code (primary and extended) with its text,
// so a caller tells a busy database from a missing table or a damaged file.
class DbStatus {
public:
    DbStatus() = default;
    DbStatus(int code, int extendedCode, std::string message)
        : code_(code), extendedCode_(extendedCode), message_(std::move(message)) {}
    // The connection's last error.
    static DbStatus fromConnection(sqlite3* db);
    // A failure that did not come from SQLite (no database, a password that cannot be enciphered).
    static DbStatus failure(std::string message);

    bool ok() const { return code_ == 0; }
    explicit operator bool() const { return ok(); }
    int code() const { return code_; }
    int extendedCode() const { return extendedCode_; }
    const std::string& message() const { return message_; }

    bool busy() const;        // another connection holds the lock past the busy time-out
    bool missingTable() const;
    bool corrupt() const;     // damaged file, or not a database at all

    // "message (code N, extended M)"; "ok" when it is no failure.
    std::string describe() const;

private:
    int code_ = 0;
    int extendedCode_ = 0;
    std::string message_;
};

// Owns one open connection; closes it when it goes.
class Database {
public:
    // Opens an existing or new file without following a symbolic link at `path`.
    static std::unique_ptr<Database> open(const std::string& path, int busyTimeoutMs, DbStatus& status);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return db_; }
    // Runs constant SQL of our own (no bound values).
    DbStatus exec(const char* sql);

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// One prepared statement; finalized when it goes. Every failure is kept in status().
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr && status_.ok(); }
    const DbStatus& status() const { return status_; }
    sqlite3_stmt* get() const { return stmt_; }

    bool bind(int index, const std::string& text);
    bool bind(int index, const std::optional<std::string>& text);
    bool bind(int index, std::int32_t value);
    // Bytes kept as they came, as a text or as a blob.
    bool bindBytes(int index, std::string_view bytes, bool blob);
    // SQLITE_ROW, SQLITE_DONE or the failure (then also in status()).
    int step();
    // Steps once and expects no row.
    bool run();
    // Ready for the next binding and step.
    void reset();

    // The column as UTF-8 text; none for NULL and for bytes that are not UTF-8. Numbers give
    // SQLite's text form of them.
    std::optional<std::string> text(int col) const;
    // The column's bytes as stored; none for NULL.
    std::optional<std::string> bytes(int col) const;
    bool isBlob(int col) const;
    int integer(int col) const;

private:
    bool bound(int rc);

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    DbStatus status_;
};

// A transaction that rolls back when it goes without a successful commit(), also when the
// body throws: the connection never stays inside a transaction holding the file's lock.
class Transaction {
public:
    enum class Kind { Deferred, Immediate };
    Transaction(sqlite3* db, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Whether BEGIN succeeded, and why not.
    const DbStatus& status() const { return status_; }
    bool active() const { return active_; }
    DbStatus commit();

private:
    sqlite3* db_;
    bool active_ = false;
    DbStatus status_;
};

}  // namespace bh
