#include "wrappers/cloud/SecretStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/foundation/Paths.hpp"
#include "platform/log/Log.hpp"

namespace bh::cloud {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string s;
    std::uint64_t v = rng();
    for (int i = 0; i < 16; ++i, v >>= 4) s += hex[v & 15];
    return s;
}

}  // namespace

std::optional<std::string> readPrivateFile(const std::string& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0) {
        if (errno == ELOOP) platform::log::system("secret store: refused a linked file " + path);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        platform::log::system("secret store: refused a file others may read or own: " + path);
        return std::nullopt;
    }
    if (st.st_size > 1 << 20) return std::nullopt;
    std::string data;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

SecretStore::SecretStore(std::string folder) : folder_(std::move(folder)) {}

std::optional<SecretStore> SecretStore::standard() {
    const std::optional<std::string> container = platform::foundation::containerPath();
    if (!container) return std::nullopt;
    return SecretStore(*container + "/myDoc/keychain");
}

std::string SecretStore::fileNameOf(const std::string& name) const {
    static const char* hex = "0123456789abcdef";
    std::string out = "item-";
    for (unsigned char c : name) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool SecretStore::ensureFolder() const {
    if (!platform::foundation::makePrivateFolders(folder_)) return false;
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0) return false;
    return true;
}

std::optional<std::string> SecretStore::load(const std::string& name) const {
    if (name.empty()) return std::nullopt;
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return readPrivateFile(folder_ + "/" + fileNameOf(name));
}

bool SecretStore::save(const std::string& name, const std::string& value) const {
    if (name.empty() || !ensureFolder()) return false;
    const std::string target = folder_ + "/" + fileNameOf(name);
    const std::string temp = folder_ + "/.tmp-" + randomSuffix();
    {
        Fd f;
        f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (f.fd < 0) return false;
        if (!writeAll(f.fd, value) || ::fsync(f.fd) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    Fd dir;
    dir.fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) ::fsync(dir.fd);
    return true;
}

bool SecretStore::remove(const std::string& name) const {
    if (name.empty()) return false;
    const std::string target = folder_ + "/" + fileNameOf(name);
    if (::unlink(target.c_str()) == 0 || errno == ENOENT) {
        Fd dir;
        dir.fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir.fd >= 0) ::fsync(dir.fd);
        return true;
    }
    return false;
}

}  // namespace bh::cloud
