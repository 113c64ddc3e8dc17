#pragma once
#include <string>
#include <vector>

struct sqlite3;

namespace bhtest {

// Every row of a query as texts ("<NULL>" for NULL); empty when it does not prepare.
std::vector<std::vector<std::string>> sqliteRows(sqlite3* db, const std::string& sql);

}  // namespace bhtest
