#include "core/Database.hpp"

#include "core/BrivexCrypto.hpp"

#include <sqlite3.h>

namespace bh {

DbStatus DbStatus::fromConnection(sqlite3* db) {
    if (!db) return failure("database not open");
    const int code = sqlite3_errcode(db);
    return DbStatus(code == SQLITE_OK ? SQLITE_ERROR : code, sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

DbStatus DbStatus::failure(std::string message) { return DbStatus(SQLITE_ERROR, SQLITE_ERROR, std::move(message)); }

bool DbStatus::busy() const { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

bool DbStatus::missingTable() const {
    return code_ == SQLITE_ERROR && message_.rfind("no such table", 0) == 0;
}

bool DbStatus::corrupt() const { return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB; }

std::string DbStatus::describe() const {
    if (ok()) return "ok";
    return message_ + " (code " + std::to_string(code_) + ", extended " + std::to_string(extendedCode_) + ")";
}

std::unique_ptr<Database> Database::open(const std::string& path, int busyTimeoutMs, DbStatus& status) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        status = db ? DbStatus(rc, sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                    : DbStatus(rc, rc, sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    std::unique_ptr<Database> owned(new Database(db));
    // The open itself reads nothing; make a file that is no database fail here, not in
    // every later statement.
    status = owned->exec("SELECT count(*) FROM sqlite_master");
    if (!status) return nullptr;
    return owned;
}

Database::~Database() { sqlite3_close_v2(db_); }

DbStatus Database::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return {};
    return DbStatus::fromConnection(db_);
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    if (!db) {
        status_ = DbStatus::failure("database not open");
        return;
    }
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        status_ = DbStatus::fromConnection(db);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

bool Statement::bound(int rc) {
    if (rc != SQLITE_OK) status_ = DbStatus::fromConnection(db_);
    return rc == SQLITE_OK;
}

bool Statement::bind(int index, const std::string& text) {
    if (!ok()) return false;
    return bound(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

bool Statement::bind(int index, const std::optional<std::string>& text) {
    if (!ok()) return false;
    return text ? bind(index, *text) : bound(sqlite3_bind_null(stmt_, index));
}

bool Statement::bind(int index, std::int32_t value) {
    if (!ok()) return false;
    return bound(sqlite3_bind_int(stmt_, index, value));
}

bool Statement::bindBytes(int index, std::string_view bytes, bool blob) {
    if (!ok()) return false;
    if (!blob)
        return bound(sqlite3_bind_text(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return bound(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
}

int Statement::step() {
    if (!ok()) return status_.ok() ? SQLITE_MISUSE : status_.code();
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) status_ = DbStatus::fromConnection(db_);
    return rc;
}

bool Statement::run() {
    const int rc = step();
    if (rc == SQLITE_ROW) status_ = DbStatus::failure("statement gave a row where none was expected");
    return rc == SQLITE_DONE;
}

void Statement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::optional<std::string> Statement::bytes(int col) const {
    const int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::nullopt;
    const void* p = type == SQLITE_BLOB ? sqlite3_column_blob(stmt_, col)
                                        : static_cast<const void*>(sqlite3_column_text(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    if (n < 0 || (!p && n > 0)) return std::nullopt;
    return n > 0 ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Statement::text(int col) const {
    auto raw = bytes(col);
    if (!raw) return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw->data());
    if (!isValidUtf8(std::span<const std::uint8_t>(p, raw->size()))) return std::nullopt;
    return raw;
}

bool Statement::isBlob(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_BLOB; }

int Statement::integer(int col) const { return sqlite3_column_int(stmt_, col); }

Transaction::Transaction(sqlite3* db, Kind kind) : db_(db) {
    if (!db) {
        status_ = DbStatus::failure("database not open");
        return;
    }
    if (sqlite3_exec(db, kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr) ==
        SQLITE_OK)
        active_ = true;
    else
        status_ = DbStatus::fromConnection(db);
}

Transaction::~Transaction() {
    // A failed statement may have ended the transaction already.
    if (active_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

DbStatus Transaction::commit() {
    if (!active_) return status_.ok() ? DbStatus::failure("no transaction") : status_;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Still open (a busy COMMIT can be retried); the destructor rolls it back.
        return DbStatus::fromConnection(db_);
    }
    active_ = false;
    return {};
}

}  // namespace bh
