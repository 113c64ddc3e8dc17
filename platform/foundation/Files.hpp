#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>
#include <sys/types.h>

namespace platform::foundation {

// Writes a temporary file beside `path`, syncs it and renames it over `path`, so a reader sees
// the old content or the whole new one. The temporary file is removed on failure.
std::error_code writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                    mode_t mode = 0600);
std::error_code writeFileAtomically(const std::string& path, const std::string& text, mode_t mode = 0600);

// Like writeFileAtomically, but fails with EEXIST instead of replacing a file already at `path`.
std::error_code writeFileNoReplace(const std::string& path, std::span<const std::uint8_t> bytes,
                                   mode_t mode = 0600);

// rename() that fails with EEXIST when something is already at `to`.
std::error_code renameNoReplace(const std::string& from, const std::string& to);

// The bytes of a regular file; an error when it cannot be read.
std::error_code readWholeFile(const std::string& path, std::vector<std::uint8_t>& out);

}  // namespace platform::foundation
