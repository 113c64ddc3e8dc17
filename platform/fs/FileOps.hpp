#pragma once
// Copies and moves that never leave a partial file under a final name and never destroy more
// than they replace: data goes to a hidden temporary file beside the target, is synced, then
// renamed into place; on any failure the temporary file goes and the source stays.
#include <string>
#include <system_error>

namespace platform::fs {

// Copies the regular file `from` to `to`; EEXIST when something is already at `to`.
std::error_code copyNoReplace(const std::string& from, const std::string& to);
// Copies the regular file `from` over `to` (absent or a regular file; EISDIR for a folder).
std::error_code copyReplace(const std::string& from, const std::string& to);
// Moves the regular file `from` to `to`, replacing a regular file there; never a folder (EISDIR).
// Across filesystems: a copy beside `to`, synced and renamed, then `from` is removed.
std::error_code moveReplaceFile(const std::string& from, const std::string& to);

}  // namespace platform::fs
