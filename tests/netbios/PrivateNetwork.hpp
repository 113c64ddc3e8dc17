#pragma once
// Scans in tests run only inside a network namespace of their own. enter() moves the whole
// test process into a fresh namespace with only the loopback device up (it must run before
// any thread exists, so every thread made later inherits it); scanAllowed() is the guard
// that every test checks right before it starts a scan.
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace bhtest::netns {

inline std::optional<ino_t> namespaceOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
}

// The namespace the test program started in, read before any test code runs.
inline const std::optional<ino_t>& initialNamespace() {
    static const std::optional<ino_t> ns = namespaceOf("/proc/self/ns/net");
    return ns;
}
[[maybe_unused]] inline const bool kInitialRead = initialNamespace().has_value();

inline int threadCount() {
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

// Why a scan must not start here, or "" when every thread of the process is in one
// namespace that is neither the program's first one nor that of process 1.
inline std::string scanRefusal() {
    const auto here = namespaceOf("/proc/thread-self/ns/net");
    if (!here) return "cannot read this thread's network namespace";
    if (!initialNamespace()) return "cannot read the initial network namespace";
    if (*here == *initialNamespace()) return "still in the network namespace the test started in";
    if (const auto init = namespaceOf("/proc/1/ns/net"); init && *init == *here)
        return "in the network namespace of process 1";
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return "cannot list the threads";
    std::string refusal;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const auto t = namespaceOf(std::string("/proc/self/task/") + e->d_name + "/ns/net");
        if (t && *t != *here) refusal = std::string("thread ") + e->d_name + " is in another network namespace";
    }
    ::closedir(d);
    return refusal;
}

inline bool scanAllowed() { return scanRefusal().empty(); }

// Enters a fresh namespace and brings loopback up. "" on success, else the reason (no
// privilege, threads already running).
inline std::string enter() {
    if (scanAllowed()) return "";  // an earlier case of this process made it already
    if (const int n = threadCount(); n != 1)
        return "the process already runs " + std::to_string(n) + " threads; enter the namespace first";
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        error = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
    } else {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) error = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
    ::close(fd);
    if (error.empty() && !scanAllowed()) error = "after unshare: " + scanRefusal();
    return error;
}

}  // namespace bhtest::netns

// Skips the test when the namespace cannot be made (no privilege); fails it when the guard
// still refuses afterwards.
#define BH_ENTER_PRIVATE_NETWORK()                                                         \
    do {                                                                                   \
        const std::string why_ = ::bhtest::netns::enter();                                 \
        if (!why_.empty()) {                                                               \
            if (why_.rfind("unshare", 0) == 0) GTEST_SKIP() << why_;                       \
            FAIL() << why_;                                                                \
        }                                                                                  \
    } while (0)
