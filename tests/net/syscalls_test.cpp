#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "loopback.hpp"
#include "net/SocketOptions.hpp"
#include "net/SysCalls.hpp"

using namespace brivex::net;

TEST(SysCalls, OptionMap) {
    const struct {
        int id, level, opt;
    } mapped[] = {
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
    for (const auto& m : mapped) {
        int level = -5, opt = -5;
        EXPECT_EQ(NET_MapSocketOption(m.id, &level, &opt), 0) << m.id;
        EXPECT_EQ(level, m.level) << m.id;
        EXPECT_EQ(opt, m.opt) << m.id;
    }
    for (int id : {SocketOptions::kSO_TIMEOUT, SocketOptions::kSO_BINDADDR, 2}) {
        int level = 0, opt = 0;
        EXPECT_EQ(NET_MapSocketOption(id, &level, &opt), -1) << id;
    }
}

TEST(SysCalls, TosIsMaskedBeforeTheSystemSeesIt) {
    std::vector<int> seen;
    SysCallTable t = systemSysCalls();
    t.setsockopt = [&](int, int level, int name, const void* v, socklen_t len) {
        if (level == IPPROTO_IP && name == IP_TOS && len == sizeof(int)) {
            int x;
            std::memcpy(&x, v, sizeof x);
            seen.push_back(x);
        }
        return 0;
    };
    SysCallOverride seam(t);
    for (int tos : {0xFF, 0x1FF, 0x10}) NET_SetSockOpt(3, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    EXPECT_EQ(seen, (std::vector<int>{0xFE, 0xFE, 0x10}));
}

TEST(SysCalls, SockaddrConversions) {
    const Bytes b{192, 168, 1, 20};
    const InetAddress a(std::nullopt, std::span<const std::uint8_t>(b));
    sockaddr_in sa{};
    int len = 0;
    EXPECT_EQ(NET_InetAddressToSockaddr(a, 445, &sa, &len), 0);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(sa.sin_family, AF_INET);
    const auto* port = reinterpret_cast<const std::uint8_t*>(&sa.sin_port);
    EXPECT_EQ(port[0], 0x01);
    EXPECT_EQ(port[1], 0xBD);
    const auto* ip = reinterpret_cast<const std::uint8_t*>(&sa.sin_addr);
    EXPECT_EQ(Bytes(ip, ip + 4), b);
    for (auto z : sa.sin_zero) EXPECT_EQ(z, 0);

    EXPECT_EQ(NET_GetPortFromSockaddr(sa), 445);
    int p = 0;
    const InetAddress back = NET_SockaddrToInetAddress(sa, &p);
    EXPECT_EQ(p, 445);
    EXPECT_EQ(back.getHostAddress(), "192.168.1.20");
    EXPECT_FALSE(back.getHostName().has_value());
    EXPECT_TRUE(NET_SockaddrEqualsInetAddress(sa, a));
    EXPECT_FALSE(NET_SockaddrEqualsInetAddress(sa, InetAddress::getLocalHost()));
}

// A clock and a poll under the test's control.
struct FakeWait {
    std::int64_t now = 1000;
    std::vector<int> pollTimeouts;
    std::vector<int> results;  // -2 = fail with EINTR after advancing the clock
    std::int64_t advance = 0;
    SysCallTable table() {
        SysCallTable t = systemSysCalls();
        t.monotonicMillis = [this] { return now; };
        t.poll = [this](pollfd* p, nfds_t, int ms) {
            pollTimeouts.push_back(ms);
            const std::size_t i = pollTimeouts.size() - 1;
            const int r = i < results.size() ? results[i] : 0;
            if (r == -2) {
                now += advance;
                errno = EINTR;
                return -1;
            }
            if (r > 0) p->revents = POLLIN;
            return r;
        };
        return t;
    }
};

TEST(SysCalls, TimedWaitKeepsOnlyTheRemainingTimeAfterASignal) {
    FakeWait w;
    w.results = {-2, -2, 1};
    w.advance = 200;
    {
        SysCallOverride seam(w.table());
        EXPECT_EQ(NET_Timeout(7, 500), 1);
    }
    EXPECT_EQ(w.pollTimeouts, (std::vector<int>{500, 300, 100}));

    FakeWait late;
    late.results = {-2};
    late.advance = 500;
    {
        SysCallOverride seam(late.table());
        EXPECT_EQ(NET_Timeout(7, 500), 0);  // nothing left: timed out without another poll
    }
    EXPECT_EQ(late.pollTimeouts, (std::vector<int>{500}));

    FakeWait forever;
    forever.results = {-2, -2, 1};
    forever.advance = 100000;
    {
        SysCallOverride seam(forever.table());
        EXPECT_EQ(NET_Timeout(7, -1), 1);
    }
    EXPECT_EQ(forever.pollTimeouts, (std::vector<int>{-1, -1, -1}));
}

TEST(SysCalls, TimedWaitPassesOtherFailuresThrough) {
    SysCallTable t = systemSysCalls();
    t.poll = [](pollfd*, nfds_t, int) {
        errno = EBADF;
        return -1;
    };
    SysCallOverride seam(t);
    errno = 0;
    EXPECT_EQ(NET_Timeout(7, 500), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(SysCalls, RestartingWrappers) {
    int reads = 0, sends = 0, closes = 0, sendFlags = 0;
    SysCallTable t = systemSysCalls();
    t.read = [&](int, void*, std::size_t n) -> ssize_t {
        if (++reads < 3) {
            errno = EINTR;
            return -1;
        }
        return static_cast<ssize_t>(n);
    };
    t.send = [&](int, const void*, std::size_t n, int flags) -> ssize_t {
        sendFlags = flags;
        if (++sends < 2) {
            errno = EINTR;
            return -1;
        }
        return static_cast<ssize_t>(n);
    };
    t.close = [&](int) {
        ++closes;
        errno = EINTR;
        return -1;
    };
    SysCallOverride seam(t);
    char buf[4];
    EXPECT_EQ(os_restartable_read(9, buf, 4), 4);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(NET_Send(9, buf, 4, 0), 4);
    EXPECT_EQ(sends, 2);
    EXPECT_NE(sendFlags & MSG_NOSIGNAL, 0);  // never SIGPIPE
    // The descriptor is gone after an interrupted close; closing again could hit another one.
    EXPECT_EQ(NET_SocketClose(9), 0);
    EXPECT_EQ(closes, 1);
}

TEST(SysCalls, InterruptedBlockingConnectWaitsForTheOutcome) {
    nettest::RawListener listener;
    int connects = 0;
    SysCallTable t = systemSysCalls();
    // A blocking connect cut short by a signal: the attempt goes on in the kernel. When it
    // succeeds meanwhile, a second connect would answer EISCONN.
    t.connect = [&](int fd, const sockaddr* a, socklen_t l) {
        ++connects;
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        ::connect(fd, a, l);
        ::fcntl(fd, F_SETFL, flags);
        errno = EINTR;
        return -1;
    };
    SysCallOverride seam(t);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    int len = 0;
    NET_InetAddressToSockaddr(InetAddress::getLocalHost(), listener.port(), &sa, &len);
    EXPECT_EQ(NET_Connect(fd, reinterpret_cast<sockaddr*>(&sa), len), 0);
    EXPECT_EQ(connects, 1);
    ::close(fd);

    // A refusal that shows only after the interruption is reported with its own errno.
    const int fd2 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    NET_InetAddressToSockaddr(InetAddress::getLocalHost(), nettest::closedPort(), &sa, &len);
    errno = 0;
    EXPECT_EQ(NET_Connect(fd2, reinterpret_cast<sockaddr*>(&sa), len), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(fd2);
}

TEST(SysCalls, AvailableAndWait) {
    nettest::RawListener listener;
    const int c = nettest::rawConnect(listener.port());
    const int s = listener.acceptOne();
    ASSERT_GE(s, 0);
    ASSERT_TRUE(nettest::sendAll(s, nettest::bytesOf("hello")));
    ASSERT_EQ(NET_Timeout(c, nettest::kWaitMs), 1);
    int count = -1;
    EXPECT_EQ(os_socket_available(c, &count), 1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(os_socket_available(-1, &count), 0);
    EXPECT_GE(NET_Wait(c, 1, nettest::kWaitMs), 0);
    ::close(c);
    ::close(s);
}
