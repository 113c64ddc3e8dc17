#include "net/SysCalls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/SocketOptions.hpp"

namespace brivex::net {

namespace {

SysCallTable makeSystemTable() {
    SysCallTable t;
    t.socket = [](int d, int ty, int p) { return ::socket(d, ty, p); };
    t.connect = [](int fd, const sockaddr* a, socklen_t l) { return ::connect(fd, a, l); };
    t.poll = [](pollfd* f, nfds_t n, int ms) { return ::poll(f, n, ms); };
    t.fcntl = [](int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); };
    t.getsockopt = [](int fd, int lv, int nm, void* v, socklen_t* l) { return ::getsockopt(fd, lv, nm, v, l); };
    t.setsockopt = [](int fd, int lv, int nm, const void* v, socklen_t l) { return ::setsockopt(fd, lv, nm, v, l); };
    t.getsockname = [](int fd, sockaddr* a, socklen_t* l) { return ::getsockname(fd, a, l); };
    t.read = [](int fd, void* b, std::size_t n) { return ::read(fd, b, n); };
    t.send = [](int fd, const void* b, std::size_t n, int fl) { return ::send(fd, b, n, fl); };
    t.recv = [](int fd, void* b, std::size_t n, int fl) { return ::recv(fd, b, n, fl); };
    t.shutdown = [](int fd, int how) { return ::shutdown(fd, how); };
    t.close = [](int fd) { return ::close(fd); };
    t.bind = [](int fd, const sockaddr* a, socklen_t l) { return ::bind(fd, a, l); };
    t.listen = [](int fd, int b) { return ::listen(fd, b); };
    t.accept = [](int fd, sockaddr* a, socklen_t* l, int fl) { return ::accept4(fd, a, l, fl); };
    t.recvfrom = [](int fd, void* b, std::size_t n, int fl, sockaddr* a, socklen_t* l) {
        return ::recvfrom(fd, b, n, fl, a, l);
    };
    t.sendto = [](int fd, const void* b, std::size_t n, int fl, const sockaddr* a, socklen_t l) {
        return ::sendto(fd, b, n, fl, a, l);
    };
    t.ioctlAvailable = [](int fd, int* count) { return ::ioctl(fd, FIONREAD, count); };
    t.monotonicMillis = [] {
        using namespace std::chrono;
        return static_cast<std::int64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
    return t;
}

std::atomic<const SysCallTable*> active{nullptr};

}  // namespace

const SysCallTable& systemSysCalls() {
    static const SysCallTable table = makeSystemTable();
    return table;
}

const SysCallTable& sysCalls() noexcept {
    const SysCallTable* t = active.load(std::memory_order_acquire);
    return t != nullptr ? *t : systemSysCalls();
}

SysCallOverride::SysCallOverride(SysCallTable table)
    : table_(std::move(table)), previous_(active.load(std::memory_order_acquire)) {
    active.store(&table_, std::memory_order_release);
}

SysCallOverride::~SysCallOverride() { active.store(previous_, std::memory_order_release); }

// ---- once

int NET_Socket(int domain, int type, int protocol) { return sysCalls().socket(domain, type, protocol); }
int NET_Shutdown(int fd, int how) { return sysCalls().shutdown(fd, how); }
int NET_Listen(int fd, int backlog) { return sysCalls().listen(fd, backlog); }

int NET_Bind(int fd, const sockaddr* addr, int len) {
    return sysCalls().bind(fd, addr, static_cast<socklen_t>(len));
}

int NET_GetSockName(int fd, sockaddr* addr, int* len) {
    socklen_t l = static_cast<socklen_t>(*len);
    const int r = sysCalls().getsockname(fd, addr, &l);
    *len = static_cast<int>(l);
    return r;
}

int NET_GetSockOpt(int fd, int level, int opt, void* value, int* len) {
    socklen_t l = static_cast<socklen_t>(*len);
    const int r = sysCalls().getsockopt(fd, level, opt, value, &l);
    *len = static_cast<int>(l);
    return r;
}

int NET_SetSockOpt(int fd, int level, int opt, const void* value, int len) {
    if (level == IPPROTO_IP && opt == IP_TOS && len == static_cast<int>(sizeof(int))) {
        int tos;
        std::memcpy(&tos, value, sizeof tos);
        tos &= 0xFE;
        return sysCalls().setsockopt(fd, level, opt, &tos, sizeof tos);
    }
    return sysCalls().setsockopt(fd, level, opt, value, static_cast<socklen_t>(len));
}

// ---- restarting

int NET_Connect(int fd, const sockaddr* addr, int len) {
    const auto& sc = sysCalls();
    if (sc.connect(fd, addr, static_cast<socklen_t>(len)) == 0) return 0;
    if (errno != EINTR) return -1;
    // The connection attempt goes on; a second connect would only report EISCONN or EALREADY.
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
        p.revents = 0;
        n = sc.poll(&p, 1, -1);
    } while (n == -1 && errno == EINTR);
    if (n == -1) return -1;
    int err = 0;
    socklen_t l = sizeof err;
    if (sc.getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) == -1) return -1;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

ssize_t NET_Send(int fd, const void* buf, std::size_t n, int flags) {
    ssize_t r;
    do {
        r = sysCalls().send(fd, buf, n, flags | MSG_NOSIGNAL);
    } while (r == -1 && errno == EINTR);
    return r;
}

ssize_t NET_Recv(int fd, void* buf, std::size_t n, int flags) {
    ssize_t r;
    do {
        r = sysCalls().recv(fd, buf, n, flags);
    } while (r == -1 && errno == EINTR);
    return r;
}

ssize_t os_restartable_read(int fd, void* buf, std::size_t n) {
    ssize_t r;
    do {
        r = sysCalls().read(fd, buf, n);
    } while (r == -1 && errno == EINTR);
    return r;
}

int os_accept(int fd, sockaddr* addr, socklen_t* len) {
    int r;
    do {
        r = sysCalls().accept(fd, addr, len, SOCK_CLOEXEC);
    } while (r == -1 && errno == EINTR);
    return r;
}

ssize_t os_recvfrom(int fd, void* buf, std::size_t n, int flags, sockaddr* from, socklen_t* len) {
    ssize_t r;
    do {
        r = sysCalls().recvfrom(fd, buf, n, flags, from, len);
    } while (r == -1 && errno == EINTR);
    return r;
}

ssize_t NET_SendTo(int fd, const void* buf, std::size_t n, int flags, const sockaddr* to, int len) {
    ssize_t r;
    do {
        r = sysCalls().sendto(fd, buf, n, flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(len));
    } while (r == -1 && errno == EINTR);
    return r;
}

int NET_SocketClose(int fd) {
    const int r = sysCalls().close(fd);
    return (r == -1 && errno == EINTR) ? 0 : r;
}

int os_socket_available(int fd, int* count) {
    if (fd < 0) return 0;
    int r;
    do {
        r = sysCalls().ioctlAvailable(fd, count);
    } while (r == -1 && errno == EINTR);
    return r == -1 ? 0 : 1;
}

// ---- waits

std::int64_t NET_GetCurrentTime() { return sysCalls().monotonicMillis(); }

int NET_Timeout(int fd, int timeoutMs) {
    const auto& sc = sysCalls();
    std::int64_t prev = timeoutMs >= 0 ? sc.monotonicMillis() : 0;
    std::int64_t left = timeoutMs;
    for (;;) {
        pollfd p{fd, POLLIN | POLLERR, 0};
        const int r = sc.poll(&p, 1, static_cast<int>(left));
        if (r != -1) return r;
        if (errno != EINTR) return -1;
        if (timeoutMs >= 0) {
            const std::int64_t now = sc.monotonicMillis();
            left -= now - prev;
            prev = now;
            if (left < 1) return 0;
        }
    }
}

int NET_Wait(int fd, int flags, int timeoutMs) {
    const auto& sc = sysCalls();
    std::int64_t left = timeoutMs;
    std::int64_t prev = sc.monotonicMillis();
    while (left > 0) {
        pollfd p{fd, 0, 0};
        if (flags & 1) p.events |= POLLIN;
        if (flags & (2 | 4)) p.events |= POLLOUT;
        errno = 0;
        const int r = sc.poll(&p, 1, static_cast<int>(left));
        const std::int64_t now = sc.monotonicMillis();
        left -= now - prev;
        prev = now;
        if (r > 0) return static_cast<int>(left < 0 ? 0 : left);
    }
    return -1;
}

// ---- addresses and options

int NET_InetAddressToSockaddr(const InetAddress& address, int port, sockaddr_in* out, int* len) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<std::uint16_t>(port));
    out->sin_addr.s_addr = htonl(static_cast<std::uint32_t>(address.getAddressValue()));
    *len = static_cast<int>(sizeof *out);
    return 0;
}

int NET_GetPortFromSockaddr(const sockaddr_in& sa) { return ntohs(sa.sin_port); }

InetAddress NET_SockaddrToInetAddress(const sockaddr_in& sa, int* port) {
    *port = ntohs(sa.sin_port);
    return InetAddress(std::nullopt, static_cast<std::int32_t>(ntohl(sa.sin_addr.s_addr)));
}

bool NET_SockaddrEqualsInetAddress(const sockaddr_in& sa, const InetAddress& address) {
    return sa.sin_family == AF_INET &&
           static_cast<std::int32_t>(ntohl(sa.sin_addr.s_addr)) == address.getAddressValue();
}

int NET_MapSocketOption(int cmd, int* level, int* optname) {
    struct Row {
        int cmd, level, opt;
    };
    static constexpr Row rows[] = {
        {SocketOptions::kTCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
        {SocketOptions::kSO_OOBINLINE, SOL_SOCKET, SO_OOBINLINE},
        {SocketOptions::kSO_LINGER, SOL_SOCKET, SO_LINGER},
        {SocketOptions::kSO_SNDBUF, SOL_SOCKET, SO_SNDBUF},
        {SocketOptions::kSO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
        {SocketOptions::kSO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE},
        {SocketOptions::kSO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
        {SocketOptions::kSO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
        {SocketOptions::kIP_TOS, IPPROTO_IP, IP_TOS},
        {SocketOptions::kIP_MULTICAST_IF, IPPROTO_IP, IP_MULTICAST_IF},
        {SocketOptions::kIP_MULTICAST_IF2, IPPROTO_IP, IP_MULTICAST_IF},
        {SocketOptions::kIP_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP},
    };
    for (const Row& r : rows) {
        if (r.cmd == cmd) {
            *level = r.level;
            *optname = r.opt;
            return 0;
        }
    }
    return -1;
}

}  // namespace brivex::net
