#pragma once
#include <string>
#include <system_error>

// The excluded-from-backup mark of a file or folder: a user extended attribute, or a record
// kept by this process where the file system has no user attributes.
namespace platform::foundation {

inline constexpr const char* kExcludedFromBackupAttr = "user.bramblehouse.excluded-from-backup";

std::error_code setExcludedFromBackup(const std::string& path, bool excluded);
bool isExcludedFromBackup(const std::string& path);

}  // namespace platform::foundation
