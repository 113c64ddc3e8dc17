/*
 * Runs one query through SQLite and copies each row into strings, so the result outlives the
 * statement.
 */
#include "tests/support/SqliteRows.hpp"

#include <sqlite3.h>

namespace bhtest {

std::vector<std::vector<std::string>> sqliteRows(sqlite3* db, const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            // SQLite's text pointer lasts only until the next step and is null for an SQL NULL, so
            // the value is copied here.
            const auto* t = sqlite3_column_text(st, c);
            row.push_back(t ? reinterpret_cast<const char*>(t) : "<NULL>");
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
}

}  // namespace bhtest
