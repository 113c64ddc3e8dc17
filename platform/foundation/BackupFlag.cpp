#include "platform/foundation/BackupFlag.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace platform::foundation {
namespace {

// Where the file system refuses user attributes, the mark lives here for the process's life,
// keyed by device and inode so every spelling of the path finds it.
std::mutex g_mutex;
std::set<std::pair<dev_t, ino_t>> g_marked;

bool unsupported(int err) { return err == ENOTSUP || err == EPERM; }

}  // namespace

std::error_code setExcludedFromBackup(const std::string& path, bool excluded) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {errno, std::generic_category()};
    auto key = std::make_pair(st.st_dev, st.st_ino);
    int rc = excluded ? ::setxattr(path.c_str(), kExcludedFromBackupAttr, "1", 1, 0)
                      : ::removexattr(path.c_str(), kExcludedFromBackupAttr);
    int err = rc == 0 ? 0 : errno;
    if (!excluded && err == ENODATA) err = 0;
    std::lock_guard lock(g_mutex);
    if (err == 0) {
        g_marked.erase(key);
        return {};
    }
    if (!unsupported(err)) return {err, std::generic_category()};
    if (excluded)
        g_marked.insert(key);
    else
        g_marked.erase(key);
    return {};
}

bool isExcludedFromBackup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    char value[8];
    if (::getxattr(path.c_str(), kExcludedFromBackupAttr, value, sizeof value) >= 0) return true;
    std::lock_guard lock(g_mutex);
    return g_marked.count({st.st_dev, st.st_ino}) != 0;
}

}  // namespace platform::foundation
