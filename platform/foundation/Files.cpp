/*
 * Writes files by filling a temporary file first and giving it the final name last, and reads
 * regular files whole into memory. Both writers share writeAside, which leaves a closed, synced
 * file in the target's folder; a rename then publishes it and syncFolder follows. The variants
 * differ in that last step: plain rename replaces the target, renameNoReplace refuses an existing
 * one. Results are error codes that test false on success.
 */
#include "platform/foundation/Files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform::foundation {
namespace {

// Reads errno, so it has to run before a cleanup call such as unlink or close can overwrite the
// value.
std::error_code lastError() { return {errno, std::generic_category()}; }

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can be opened as a
// folder.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the new folder entry durable after a rename. Failures are ignored because the file is
// already in place by then.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

int renameat2Call(const char* from, const char* to, unsigned flags) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
#else
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags));
#endif
}

// Writes the bytes into a fresh temporary file beside `path`; returns its name or an error.
std::error_code writeAside(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode,
                           std::string& tempPath) {
    // A path ending in "/" has an empty name and is refused here.
    if (path.empty() || nameOf(path).empty()) return std::make_error_code(std::errc::invalid_argument);
    // Staying in the target's folder keeps both names on one file system, which rename needs.
    // "d/a.txt" gives "d/.a.txt.XXXXXX".
    std::string tmpl = folderOf(path) + "/." + nameOf(path) + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkostemp rewrites the X's in place and needs a writable, NUL-terminated buffer.
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return lastError();
    tempPath = buf.data();
    std::error_code ec;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at `done`; a signal before any
    // byte just repeats the call.
    while (!ec && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            ec = lastError();
        else
            done += static_cast<std::size_t>(n);
    }
    // mkostemp creates the file 0600; fchmod sets `mode` exactly, untouched by the umask.
    if (!ec && ::fchmod(fd, mode) != 0) ec = lastError();
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (!ec && ::fsync(fd) != 0) ec = lastError();
    // Closes even after a failure, but keeps the first error.
    if (::close(fd) != 0 && !ec) ec = lastError();
    if (ec) {
        ::unlink(tempPath.c_str());
        tempPath.clear();
    }
    return ec;
}

}  // namespace

std::error_code writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    std::string temp;
    if (auto ec = writeAside(path, bytes, mode, temp)) return ec;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto ec = lastError();
        ::unlink(temp.c_str());
        return ec;
    }
    syncFolder(folderOf(path));
    return {};
}

std::error_code writeFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::error_code writeFileNoReplace(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    std::string temp;
    if (auto ec = writeAside(path, bytes, mode, temp)) return ec;
    if (auto ec = renameNoReplace(temp, path)) {
        ::unlink(temp.c_str());
        return ec;
    }
    syncFolder(folderOf(path));
    return {};
}

std::error_code renameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2Call(from.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These two codes lead to the fallback; others, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS) return lastError();
    // A file system without the flag: a hard link fails on an existing target just as well.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return lastError();
    // Folders cannot be hard-linked, so the fallback has no way to move one.
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::operation_not_supported);
    if (::link(from.c_str(), to.c_str()) != 0) return lastError();
    ::unlink(from.c_str());
    return {};
}

std::error_code readWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::error_code ec;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        ec = lastError();
    else if (!S_ISREG(st.st_mode))
        ec = std::make_error_code(std::errc::invalid_argument);
    std::uint8_t chunk[65536];
    // Reads until end of file rather than trusting st_size, so a file that grows meanwhile is
    // still read to its end.
    while (!ec) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ec = lastError();
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    // Callers get the whole content or an empty vector, not a partial read.
    if (ec) out.clear();
    return ec;
}

}  // namespace platform::foundation
