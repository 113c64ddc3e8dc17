/*
 * Copies and moves regular files so that the target name changes in one step. Both copies use
 * copyAside to fill and sync a temporary file beside the target, then rename it: copyNoReplace
 * through a rename that refuses an existing name, copyReplace through one that overwrites.
 * moveReplaceFile tries a direct rename and falls back to copyReplace plus removal of the source
 * when the two paths lie on different file systems.
 */
#include "platform/fs/FileOps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/foundation/Files.hpp"

namespace platform::fs {
namespace {

// Takes errno as it stands, so errors are saved before the cleanup calls that might change it.
std::error_code lastError() { return {errno, std::generic_category()}; }

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// The target may be absent or a regular file; anything else (a folder, a device) is refused.
std::error_code replaceableTarget(const std::string& to) {
    struct stat st {};
    // A missing target is fine. lstat does not follow links, so a symbolic link is refused below
    // as not a regular file.
    if (::lstat(to.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : lastError();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    return {};
}

// Copies `from` into a new hidden file beside `to`; its name comes back in `temp`.
std::error_code copyAside(const std::string& from, const std::string& to, std::string& temp) {
    // A target such as "dir/" has no file name to build the temporary name from.
    if (nameOf(to).empty()) return std::make_error_code(std::errc::invalid_argument);
    // open follows links, so a link to a regular file has its content copied.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return lastError();
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::error_code ec = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                                        : std::make_error_code(std::errc::invalid_argument);
        ::close(in);
        return ec;
    }
    std::string tmpl = folderOf(to) + "/." + nameOf(to) + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int out = ::mkostemp(buf.data(), O_CLOEXEC);
    if (out < 0) {
        const std::error_code ec = lastError();
        ::close(in);
        return ec;
    }
    temp = buf.data();
    std::error_code ec;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ec = lastError();
            break;
        }
        if (n == 0) break;
        // write may take less than a full chunk: if 40000 of 65536 bytes go out, the next round
        // starts at 40000 with 25536 left.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, chunk.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ec = lastError();
                break;
            }
            done += w;
        }
        // The break above leaves the inner loop; this one ends the copy.
        if (ec) break;
    }
    // Carries over the permission bits and drops set-user-ID, set-group-ID and sticky: 04755
    // becomes 0755.
    if (!ec && ::fchmod(out, st.st_mode & 0777) != 0) ec = lastError();
    // Synced before the caller renames it, so the final name does not come to point at data still
    // unwritten.
    if (!ec && ::fsync(out) != 0) ec = lastError();
    if (::close(out) != 0 && !ec) ec = lastError();
    ::close(in);
    if (ec) {
        ::unlink(temp.c_str());
        temp.clear();
    }
    return ec;
}

}  // namespace

std::error_code copyNoReplace(const std::string& from, const std::string& to) {
    struct stat st {};
    // Saves a useless copy when the target exists. The rename below still decides, since something
    // may appear there while the copy runs.
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    std::string temp;
    if (auto ec = copyAside(from, to, temp)) return ec;
    if (auto ec = platform::foundation::renameNoReplace(temp, to)) {
        ::unlink(temp.c_str());
        return ec;
    }
    syncFolder(folderOf(to));
    return {};
}

std::error_code copyReplace(const std::string& from, const std::string& to) {
    // Checked first, so a refused target costs no copying.
    if (auto ec = replaceableTarget(to)) return ec;
    std::string temp;
    if (auto ec = copyAside(from, to, temp)) return ec;
    if (::rename(temp.c_str(), to.c_str()) != 0) {
        const std::error_code ec = lastError();
        ::unlink(temp.c_str());
        return ec;
    }
    syncFolder(folderOf(to));
    return {};
}

std::error_code moveReplaceFile(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return lastError();
    // rename would also move folders and links, so they are turned away here.
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    if (auto ec = replaceableTarget(to)) return ec;
    if (::rename(from.c_str(), to.c_str()) == 0) {
        syncFolder(folderOf(to));
        return {};
    }
    // Only a move between file systems is retried as a copy; other failures are final.
    if (errno != EXDEV) return lastError();
    if (auto ec = copyReplace(from, to)) return ec;
    // The source goes last, once the copy stands under its final name. If removing it fails, the
    // error is returned and both files exist.
    if (::unlink(from.c_str()) != 0) return lastError();
    return {};
}

}  // namespace platform::fs
