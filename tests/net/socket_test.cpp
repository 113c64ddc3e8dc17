#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "net/PlainSocketImpl.hpp"
#include "net/Socket.hpp"
#include "net/SocketExceptions.hpp"
#include "net/SocketStreams.hpp"
#include "net/SocksSocketImpl.hpp"
#include "net/SysCalls.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/log/Log.hpp"

using namespace brivex::net;
using nettest::Bytes;

namespace {

constexpr const char* kTimeoutLogLine = "======  Request Time OUT, throw BrivexNetSocketTimeoutException";

InetSocketAddress loop(int port) { return InetSocketAddress(InetAddress::getLocalHost(), port); }

// The failure's text form, or "no failure".
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const cls::Throwable& e) {
        return e.toString();
    }
    return "no failure";
}

int fdOf(Socket& s) { return s.getImpl().getFileDescriptor()->fd.load(); }

std::string text(const Bytes& b, int n) { return std::string(b.begin(), b.begin() + n); }

// A connected pair: the socket under test and the raw peer.
struct Connected {
    nettest::RawListener listener;
    Socket socket;
    int peer = -1;
    Connected() {
        socket.connect(loop(listener.port()), 5000);
        peer = listener.acceptOne();
    }
    ~Connected() {
        if (peer >= 0) ::close(peer);
    }
};

// A clock and a poll under the test's control; other calls are the system's.
struct ScriptedPoll {
    std::int64_t now = 50000;
    std::int64_t advance = 0;
    std::vector<int> timeouts;
    std::vector<int> results;  // beyond the list: 0; -2 = EINTR after moving the clock
    void install(SysCallTable& t) {
        t.monotonicMillis = [this] { return now; };
        t.poll = [this](pollfd* p, nfds_t, int ms) {
            timeouts.push_back(ms);
            const std::size_t i = timeouts.size() - 1;
            const int r = i < results.size() ? results[i] : 0;
            if (r == -2) {
                now += advance;
                errno = EINTR;
                return -1;
            }
            if (r > 0) p->revents = p->events;
            return r;
        };
    }
};

// Makes host names unknown (no resolver traffic) for the test's life.
struct NoNames {
    HostLookup previous = setHostLookup([](std::string_view) { return std::optional<std::vector<std::string>>(); });
    ~NoNames() { setHostLookup(std::move(previous)); }
};

}  // namespace

TEST(Socket, TransportRoad) {
    nettest::RawListener listener;
    Socket s;
    EXPECT_EQ(s.toString(), "Socket[unconnected]");
    EXPECT_EQ(s.getPort(), 0);
    EXPECT_EQ(s.getLocalPort(), -1);
    EXPECT_FALSE(s.getInetAddress().has_value());

    s.connect(loop(listener.port()), 5000);
    s.setSoTimeout(3000);
    const int peer = listener.acceptOne();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(s.isConnected());
    EXPECT_TRUE(s.isBound());
    EXPECT_EQ(s.getPort(), listener.port());
    EXPECT_EQ(s.getInetAddress()->getHostAddress(), "127.0.0.1");
    sockaddr_in peerView{};
    socklen_t l = sizeof peerView;
    ::getpeername(peer, reinterpret_cast<sockaddr*>(&peerView), &l);
    EXPECT_EQ(s.getLocalPort(), ntohs(peerView.sin_port));
    EXPECT_EQ(s.toString(), "Socket[addr=127.0.0.1,port=" + std::to_string(listener.port()) +
                                ",localport=" + std::to_string(s.getLocalPort()) + "]");
    EXPECT_EQ(s.getRemoteSocketAddress()->getPort(), listener.port());
    EXPECT_EQ(s.getLocalAddress().getHostAddress(), "127.0.0.1");

    auto in = s.getInputStream();
    EXPECT_EQ(in, s.getInputStream());  // one kept input stream
    auto out1 = s.getOutputStream();
    auto out2 = s.getOutputStream();
    EXPECT_NE(out1, out2);
    out1->write(std::span<const std::uint8_t>(nettest::bytesOf("pi")));
    out2->write(std::span<const std::uint8_t>(nettest::bytesOf("ng")));
    EXPECT_EQ(nettest::recvExactly(peer, 4), nettest::bytesOf("ping"));

    ASSERT_TRUE(nettest::sendAll(peer, nettest::bytesOf("pong")));
    Bytes buf(16);
    int got = 0;
    while (got < 4) {
        const int n = in->read(std::span<std::uint8_t>(buf).subspan(static_cast<std::size_t>(got)));
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(text(buf, 4), "pong");

    s.shutdownOutput();
    EXPECT_TRUE(s.isOutputShutdown());
    EXPECT_TRUE(nettest::waitForEof(peer));
    s.close();
    EXPECT_TRUE(s.isClosed());
    s.close();
    ::close(peer);
}

TEST(Socket, RefusedConnect) {
    const int port = nettest::closedPort();
    for (int timeout : {2000, 0}) {
        Socket s;
        const std::string f = failureOf([&] { s.connect(loop(port), timeout); });
        if (timeout == 0)
            EXPECT_EQ(f, "brivex.net.ConnectException: Connection refused");
        else
            EXPECT_TRUE(f == "brivex.net.ConnectException: Connection refused" ||
                        f == "brivex.net.ConnectException: connect failed")
                << f;
        // The implementation is closed, the socket is not.
        EXPECT_FALSE(s.isClosed());
        EXPECT_FALSE(s.isConnected());
        EXPECT_EQ(s.getImpl().getFileDescriptor(), nullptr);
        s.close();
    }
}

TEST(Socket, ConnectTimeoutThroughTheSeam) {
    ScriptedPoll poll;
    std::vector<int> setfl, shutdowns, closes;
    int connects = 0;
    SysCallTable t = systemSysCalls();
    poll.install(t);
    t.connect = [&](int, const sockaddr*, socklen_t) {
        ++connects;
        errno = EINPROGRESS;
        return -1;
    };
    t.fcntl = [&](int fd, int cmd, int arg) {
        if (cmd == F_SETFL) setfl.push_back(arg);
        return ::fcntl(fd, cmd, arg);
    };
    t.shutdown = [&](int fd, int how) {
        shutdowns.push_back(how);
        return ::shutdown(fd, how);
    };
    t.close = [&](int fd) {
        closes.push_back(fd);
        return ::close(fd);
    };
    platform::log::Capture log;
    {
        SysCallOverride seam(t);
        Socket s;
        EXPECT_EQ(failureOf([&] { s.connect(loop(9), 1500); }),
                  "brivex.net.SocketTimeoutException: connect timed out");
        EXPECT_FALSE(s.isConnected());
    }
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(poll.timeouts, (std::vector<int>{1500}));
    ASSERT_EQ(setfl.size(), 2u);
    EXPECT_NE(setfl[0] & O_NONBLOCK, 0);
    EXPECT_EQ(setfl[1] & O_NONBLOCK, 0);  // blocking again
    ASSERT_FALSE(shutdowns.empty());
    EXPECT_EQ(shutdowns[0], SHUT_RDWR);
    EXPECT_EQ(closes.size(), 1u);  // the failed connect closed the implementation
    EXPECT_EQ(log.count(kTimeoutLogLine), 1u);
}

TEST(Socket, ConnectWaitKeepsOnlyTheRemainingTimeAfterASignal) {
    const struct {
        std::int64_t advance;
        std::vector<int> polls;
    } cases[] = {{400, {1000, 600, 200}}, {1000, {1000}}};
    for (const auto& c : cases) {
        ScriptedPoll poll;
        poll.advance = c.advance;
        poll.results = {-2, -2, 0};
        SysCallTable t = systemSysCalls();
        poll.install(t);
        t.connect = [](int, const sockaddr*, socklen_t) {
            errno = EINPROGRESS;
            return -1;
        };
        platform::log::Capture log;
        SysCallOverride seam(t);
        Socket s;
        EXPECT_EQ(failureOf([&] { s.connect(loop(9), 1000); }),
                  "brivex.net.SocketTimeoutException: connect timed out");
        EXPECT_EQ(poll.timeouts, c.polls);
    }
}

TEST(Socket, ConnectFailureTable) {
    const struct {
        int timeout;
        int immediate;  // errno of the connect call itself (0: in progress, then SO_ERROR)
        int soError;
        const char* text;
    } cases[] = {
        {1000, 0, ECONNREFUSED, "brivex.net.ConnectException: Connection refused"},
        {1000, 0, ETIMEDOUT, "brivex.net.SocketTimeoutException: Connection timed out"},
        {1000, 0, EHOSTUNREACH, "brivex.net.NoRouteToHostException: Host unreachable"},
        {1000, 0, EADDRNOTAVAIL, "brivex.net.NoRouteToHostException: Address not available"},
        {1000, 0, EISCONN, "brivex.net.SocketException: Socket closed"},
        {1000, 0, EBADF, "brivex.net.SocketException: Socket closed"},
        {1000, 0, ENETUNREACH, "brivex.net.ConnectException: connect failed"},
        {1000, 0, EPROTO, "cls.RuntimeException: Protocol error"},
        {1000, ECONNREFUSED, 0, "brivex.net.ConnectException: connect failed"},
        {1000, ENETUNREACH, 0, "brivex.net.ConnectException: connect failed"},
        {1000, EINTR, 0, "no failure"},  // interrupted: still in progress, then connected
        {0, ECONNREFUSED, 0, "brivex.net.ConnectException: Connection refused"},
        {0, EHOSTUNREACH, 0, "brivex.net.NoRouteToHostException: Host unreachable"},
        {0, EPROTO, 0, "cls.RuntimeException: Protocol error"},
        {0, ETIMEDOUT, 0, "brivex.net.SocketTimeoutException: Connection timed out"},
    };
    for (const auto& c : cases) {
        ScriptedPoll poll;
        poll.results = {1};
        SysCallTable t = systemSysCalls();
        poll.install(t);
        t.connect = [&](int, const sockaddr*, socklen_t) {
            errno = c.immediate ? c.immediate : EINPROGRESS;
            return -1;
        };
        t.getsockopt = [&](int fd, int level, int name, void* v, socklen_t* len) {
            if (level == SOL_SOCKET && name == SO_ERROR) {
                std::memcpy(v, &c.soError, sizeof(int));
                *len = sizeof(int);
                return 0;
            }
            return ::getsockopt(fd, level, name, v, len);
        };
        SysCallOverride seam(t);
        Socket s;
        EXPECT_EQ(failureOf([&] { s.connect(loop(9), c.timeout); }), c.text)
            << "timeout " << c.timeout << " errno " << c.immediate << "/" << c.soError;
        // Only I/O failures close the implementation; the run-time one leaves the descriptor.
        const bool runtime = std::string(c.text).rfind("cls.RuntimeException", 0) == 0;
        const bool ok = std::string(c.text) == "no failure";
        EXPECT_EQ(s.getImpl().getFileDescriptor() != nullptr, runtime || ok) << c.text;
        EXPECT_EQ(s.isConnected(), ok);
    }
}

TEST(Socket, FailedPendingErrorQueryDecidesTheConnect) {
    ScriptedPoll poll;
    poll.results = {1};
    SysCallTable t = systemSysCalls();
    poll.install(t);
    t.connect = [](int, const sockaddr*, socklen_t) {
        errno = EINPROGRESS;
        return -1;
    };
    t.getsockopt = [](int, int, int, void*, socklen_t*) {
        errno = EBADF;
        return -1;
    };
    SysCallOverride seam(t);
    Socket s;
    EXPECT_EQ(failureOf([&] { s.connect(loop(9), 500); }), "brivex.net.SocketException: Socket closed");
}

TEST(Socket, InterruptedBlockingConnectIsNotReportedClosed) {
    nettest::RawListener listener;
    SysCallTable t = systemSysCalls();
    t.connect = [](int fd, const sockaddr* a, socklen_t l) {
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        ::connect(fd, a, l);
        ::fcntl(fd, F_SETFL, flags);
        errno = EINTR;
        return -1;
    };
    Socket s;
    {
        SysCallOverride seam(t);
        EXPECT_EQ(failureOf([&] { s.connect(loop(listener.port()), 0); }), "no failure");
    }
    ASSERT_TRUE(s.isConnected());
    const int peer = listener.acceptOne();
    ASSERT_GE(peer, 0);
    s.getOutputStream()->write(std::span<const std::uint8_t>(nettest::bytesOf("ok")));
    EXPECT_EQ(nettest::recvExactly(peer, 2), nettest::bytesOf("ok"));
    ::close(peer);
}

TEST(Socket, ReadWaitIsTheTimeoutLessOneHundredWithAFloor) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    auto in = c.socket.getInputStream();
    const struct {
        int soTimeout, wait;
    } cases[] = {{10000, 9900}, {30000, 29900}, {300, 200}, {200, 100}, {199, 100}, {150, 100}, {50, 100}, {1, 100}};
    for (const auto& k : cases) {
        ScriptedPoll poll;
        SysCallTable t = systemSysCalls();
        poll.install(t);
        SysCallOverride seam(t);
        c.socket.setSoTimeout(k.soTimeout);
        Bytes b(8);
        try {
            in->read(b);
            ADD_FAILURE() << "no time-out";
        } catch (const SocketTimeoutException& e) {
            EXPECT_EQ(e.getMessage(), "Read timed out");
        }
        EXPECT_EQ(poll.timeouts, (std::vector<int>{k.wait})) << k.soTimeout;
    }
    // The connection is still usable; without a time-out nothing polls.
    ASSERT_TRUE(nettest::sendAll(c.peer, nettest::bytesOf("z")));
    c.socket.setSoTimeout(3000);
    Bytes b(8);
    ASSERT_EQ(in->read(b), 1);
    ASSERT_TRUE(nettest::sendAll(c.peer, nettest::bytesOf("y")));
    ASSERT_TRUE(nettest::waitUntil([&] { return in->available() == 1; }));
    ScriptedPoll none;
    SysCallTable t = systemSysCalls();
    none.install(t);
    SysCallOverride seam(t);
    c.socket.setSoTimeout(0);
    EXPECT_EQ(in->read(b), 1);
    EXPECT_TRUE(none.timeouts.empty());
}

TEST(Socket, ReadTimesOutOnASilentPeerAndStaysUsable) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    auto in = c.socket.getInputStream();
    c.socket.setSoTimeout(50);
    Bytes b(8);
    EXPECT_EQ(failureOf([&] { in->read(b); }), "brivex.net.SocketTimeoutException: Read timed out");
    ASSERT_TRUE(nettest::sendAll(c.peer, nettest::bytesOf("late")));
    c.socket.setSoTimeout(3000);
    int got = 0;
    while (got < 4) {
        const int n = in->read(std::span<std::uint8_t>(b).subspan(static_cast<std::size_t>(got)));
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(text(b, 4), "late");
}

TEST(Socket, ReadWaitKeepsOnlyTheRemainingTimeAfterASignal) {
    Connected c;
    auto in = c.socket.getInputStream();
    c.socket.setSoTimeout(1000);
    ScriptedPoll poll;
    poll.advance = 300;
    poll.results = {-2, 0};
    SysCallTable t = systemSysCalls();
    poll.install(t);
    SysCallOverride seam(t);
    Bytes b(8);
    EXPECT_EQ(failureOf([&] { in->read(b); }), "brivex.net.SocketTimeoutException: Read timed out");
    EXPECT_EQ(poll.timeouts, (std::vector<int>{900, 600}));
}

TEST(Socket, ReadWaitFailures) {
    const struct {
        int err;
        const char* text;
    } cases[] = {{EBADF, "brivex.net.SocketException: Socket closed"},
                 {ENOMEM, "brivex.net.SocketException: select/poll failed"}};
    for (const auto& k : cases) {
        Connected c;
        auto in = c.socket.getInputStream();
        c.socket.setSoTimeout(1000);
        SysCallTable t = systemSysCalls();
        t.poll = [&](pollfd*, nfds_t, int) {
            errno = k.err;
            return -1;
        };
        SysCallOverride seam(t);
        Bytes b(8);
        EXPECT_EQ(failureOf([&] { in->read(b); }), k.text);
    }
}

TEST(Socket, ReadFailureTexts) {
    const struct {
        int err;
        const char* text;
    } cases[] = {{EBADF, "brivex.net.SocketException: Socket closed"},
                 {EIO, "brivex.net.SocketException: Read failed"},
                 {EINVAL, "brivex.net.SocketException: Read failed"}};
    for (const auto& k : cases) {
        Connected c;
        auto in = c.socket.getInputStream();
        SysCallTable t = systemSysCalls();
        t.read = [&](int, void*, std::size_t) -> ssize_t {
            errno = k.err;
            return -1;
        };
        SysCallOverride seam(t);
        Bytes b(8);
        EXPECT_EQ(failureOf([&] { in->read(b); }), k.text);
    }
}

TEST(Socket, OneReadReturnsAtMost64KiB) {
    Connected c;
    auto in = c.socket.getInputStream();
    std::size_t requested = 0;
    SysCallTable t = systemSysCalls();
    t.read = [&](int fd, void* b, std::size_t n) {
        requested = n;
        return ::read(fd, b, n);
    };
    const Bytes payload(100000, 0x5A);
    std::thread writer([&] { nettest::sendAll(c.peer, payload); });
    ASSERT_TRUE(nettest::waitUntil([&] { return in->available() >= 70000; }));
    SysCallOverride seam(t);
    Bytes b(100000);
    const int n = in->read(b, 0, 100000);
    EXPECT_EQ(n, 65536);
    EXPECT_EQ(requested, 65536u);
    // Small requests go through unchanged.
    EXPECT_EQ(in->read(b, 0, 100), 100);
    EXPECT_EQ(requested, 100u);
    writer.join();
}

TEST(Socket, EndOfStreamIsFinal) {
    Connected c;
    auto in = c.socket.getInputStream();
    int reads = 0;
    SysCallTable t = systemSysCalls();
    t.read = [&](int fd, void* b, std::size_t n) {
        ++reads;
        return ::read(fd, b, n);
    };
    SysCallOverride seam(t);
    Bytes b(8);
    EXPECT_EQ(in->read(b, 0, 0), 0);  // nothing asked, nothing read
    EXPECT_EQ(reads, 0);
    ::close(c.peer);
    c.peer = -1;
    EXPECT_EQ(in->read(b), -1);
    const int after = reads;
    EXPECT_EQ(in->read(b), -1);
    EXPECT_EQ(in->read(), -1);
    EXPECT_EQ(in->read(b, 0, 0), -1);  // end of stream is tested first
    // ...and before the bounds.
    EXPECT_EQ(std::static_pointer_cast<SocketInputStream>(in)->read(b, 7, 5), -1);
    EXPECT_EQ(reads, after);
}

TEST(Socket, ReadBoundsAndSingleBytes) {
    Connected c;
    auto in = std::static_pointer_cast<SocketInputStream>(c.socket.getInputStream());
    Bytes b(8);
    EXPECT_THROW(in->read(b, -1, 2), cls::IndexOutOfBoundsException);
    EXPECT_THROW(in->read(b, 7, 2), cls::IndexOutOfBoundsException);
    EXPECT_THROW(in->read(b, 0, -1), cls::IndexOutOfBoundsException);
    EXPECT_EQ(in->read(b, 9, 0), 0);
    ASSERT_TRUE(nettest::sendAll(c.peer, Bytes{0xFF, 0x01, 'a', 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(in->read(), 0xFF);
    EXPECT_EQ(in->read(), 0x01);
    EXPECT_EQ(in->skip(3), 3);
    EXPECT_EQ(in->read(), 'd');
    EXPECT_EQ(in->skip(0), 0);
}

TEST(Socket, ResetAfterData) {
    Connected c;
    auto in = c.socket.getInputStream();
    ASSERT_TRUE(nettest::sendAll(c.peer, nettest::bytesOf("0123456789")));
    nettest::closeWithReset(c.peer);
    c.peer = -1;
    pollfd p{fdOf(c.socket), 0, 0};  // error and hang-up only
    ASSERT_EQ(::poll(&p, 1, nettest::kWaitMs), 1);
    Bytes b(64);
    int got = 0;
    std::string failure;
    while (failure.empty()) {
        failure = failureOf([&] {
            const int n = in->read(std::span<std::uint8_t>(b).subspan(static_cast<std::size_t>(got)));
            ASSERT_GT(n, 0);
            got += n;
        });
        if (failure == "no failure") failure.clear();
    }
    EXPECT_EQ(text(b, got), "0123456789");
    EXPECT_EQ(failure, "brivex.net.ConnectionResetException: Connection reset");
    // Final: every later read fails alike, and nothing is readable.
    EXPECT_EQ(failureOf([&] { in->read(b); }), "brivex.net.ConnectionResetException: Connection reset");
    EXPECT_EQ(in->available(), 0);
}

TEST(Socket, WritesNeverRaiseSigpipe) {
    ::signal(SIGPIPE, SIG_DFL);
    Connected c;
    auto out = c.socket.getOutputStream();
    nettest::closeWithReset(c.peer);
    c.peer = -1;
    const Bytes chunk(1 << 20, 0x42);
    std::string failure = "no failure";
    for (int i = 0; i < 64 && failure == "no failure"; ++i) failure = failureOf([&] { out->write(chunk); });
    EXPECT_TRUE(failure == "brivex.net.SocketException: Write failed" ||
                failure == "brivex.net.SocketException: Connection reset")
        << failure;
}

TEST(Socket, WriteFailureTextsAndBounds) {
    const struct {
        int err;
        const char* text;
    } cases[] = {{ECONNRESET, "brivex.net.SocketException: Connection reset"},
                 {EPIPE, "brivex.net.SocketException: Write failed"},
                 {ENOBUFS, "brivex.net.SocketException: Write failed"}};
    for (const auto& k : cases) {
        Connected c;
        auto out = std::static_pointer_cast<SocketOutputStream>(c.socket.getOutputStream());
        int sends = 0;
        SysCallTable t = systemSysCalls();
        t.send = [&](int, const void*, std::size_t, int) -> ssize_t {
            ++sends;
            errno = k.err;
            return -1;
        };
        SysCallOverride seam(t);
        const Bytes b(10, 1);
        EXPECT_EQ(failureOf([&] { out->write(b, 0, 10); }), k.text);
        out->write(b, 0, 0);  // nothing to send
        EXPECT_EQ(sends, 1);
        EXPECT_THROW(out->write(b, 0, -1), cls::IndexOutOfBoundsException);
        EXPECT_THROW(out->write(b, 5, 6), cls::IndexOutOfBoundsException);
    }
}

TEST(Socket, LargeWritesGoOutInChunks) {
    Connected c;
    auto out = c.socket.getOutputStream();
    std::vector<std::size_t> sizes;
    SysCallTable t = systemSysCalls();
    t.send = [&](int fd, const void* b, std::size_t n, int flags) {
        sizes.push_back(n);
        return ::send(fd, b, n, flags);
    };
    Bytes payload(150000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    Bytes received;
    std::thread reader([&] { received = nettest::recvExactly(c.peer, payload.size()); });
    {
        SysCallOverride seam(t);
        out->write(payload);
    }
    reader.join();
    EXPECT_EQ(received, payload);
    for (auto n : sizes) EXPECT_LE(n, 65536u);
}

TEST(Socket, CloseFromAnotherThreadEndsABlockedRead) {
    Connected c;
    auto in = c.socket.getInputStream();
    std::mutex m;
    std::vector<std::string> events;
    std::atomic<bool> reading{false};
    SysCallTable t = systemSysCalls();
    t.read = [&](int fd, void* b, std::size_t n) {
        reading = true;
        const ssize_t r = ::read(fd, b, n);
        std::lock_guard<std::mutex> g(m);
        events.push_back("read");
        return r;
    };
    t.close = [&](int fd) {
        {
            std::lock_guard<std::mutex> g(m);
            events.push_back("close");
        }
        return ::close(fd);
    };
    SysCallOverride seam(t);
    std::string failure;
    std::thread reader([&] {
        Bytes b(16);
        failure = failureOf([&] { in->read(b); });
    });
    ASSERT_TRUE(nettest::waitUntil([&] { return reading.load(); }));
    c.socket.close();
    reader.join();
    EXPECT_EQ(failure, "brivex.net.SocketException: Socket closed");
    // The descriptor was released only after the read came back.
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(events, (std::vector<std::string>{"read", "close"}));
}

TEST(Socket, StateAndArgumentTexts) {
    nettest::RawListener listener;
    NoNames names;
    struct Foreign : SocketAddress {};
    const Foreign foreign;
    const InetSocketAddress ep = loop(listener.port());
    const InetSocketAddress unresolved("nas-upstairs", 445);

    auto connected = [&] {
        auto s = std::make_unique<Socket>();
        s->connect(ep, 5000);
        return s;
    };
    auto closed = [] {
        auto s = std::make_unique<Socket>();
        s->close();
        return s;
    };
    const struct {
        const char* what;
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {"connect null", [] { Socket().connect(nullptr, 0); },
         "cls.IllegalArgumentException: connect: The address can't be null"},
        {"connect -1", [&] { Socket().connect(ep, -1); },
         "cls.IllegalArgumentException: connect: timeout can't be negative"},
        {"connect closed", [&] { closed()->connect(ep, 0); }, "brivex.net.SocketException: Socket is closed"},
        {"connect twice", [&] { connected()->connect(ep, 0); }, "brivex.net.SocketException: already connected"},
        {"connect foreign", [&] { Socket().connect(foreign, 0); },
         "cls.IllegalArgumentException: Unsupported address type"},
        {"connect unresolved", [&] { Socket().connect(unresolved, 1000); },
         "brivex.net.UnknownHostException: nas-upstairs"},
        {"bind closed", [&] { closed()->bind(nullptr); }, "brivex.net.SocketException: Socket is closed"},
        {"bind twice",
         [] {
             Socket s;
             s.bind(nullptr);
             s.bind(nullptr);
         },
         "brivex.net.SocketException: Already bound"},
        {"bind foreign", [&] { Socket().bind(foreign); }, "cls.IllegalArgumentException: Unsupported address type"},
        {"bind unresolved", [&] { Socket().bind(unresolved); }, "brivex.net.SocketException: Unresolved address"},
        {"timeout -5", [] { Socket().setSoTimeout(-5); }, "cls.IllegalArgumentException: timeout can't be negative"},
        {"timeout closed", [&] { closed()->setSoTimeout(5); }, "brivex.net.SocketException: Socket is closed"},
        {"getSoTimeout closed", [&] { closed()->getSoTimeout(); }, "brivex.net.SocketException: Socket is closed"},
        {"tc 256 closed", [&] { closed()->setTrafficClass(256); },
         "cls.IllegalArgumentException: tc is not in range 0 -- 255"},
        {"tc -1", [] { Socket().setTrafficClass(-1); }, "cls.IllegalArgumentException: tc is not in range 0 -- 255"},
        {"send size 0 closed", [&] { closed()->setSendBufferSize(0); },
         "cls.IllegalArgumentException: negative send size"},
        {"receive size 0", [] { Socket().setReceiveBufferSize(0); },
         "cls.IllegalArgumentException: invalid receive size"},
        {"linger -1", [] { Socket().setSoLinger(true, -1); },
         "cls.IllegalArgumentException: invalid value for SO_LINGER"},
        {"nodelay closed", [&] { closed()->setTcpNoDelay(true); }, "brivex.net.SocketException: Socket is closed"},
        {"keepalive closed", [&] { closed()->getKeepAlive(); }, "brivex.net.SocketException: Socket is closed"},
        {"input unconnected", [] { Socket().getInputStream(); }, "brivex.net.SocketException: Socket is not connected"},
        {"output unconnected", [] { Socket().getOutputStream(); },
         "brivex.net.SocketException: Socket is not connected"},
        {"input closed", [&] {
             auto s = connected();
             s->close();
             s->getInputStream();
         }, "brivex.net.SocketException: Socket is closed"},
        {"input shut", [&] {
             auto s = connected();
             s->shutdownInput();
             s->getInputStream();
         }, "brivex.net.SocketException: Socket input is shutdown"},
        {"output shut", [&] {
             auto s = connected();
             s->shutdownOutput();
             s->getOutputStream();
         }, "brivex.net.SocketException: Socket output is shutdown"},
        {"shutdown input twice", [&] {
             auto s = connected();
             s->shutdownInput();
             s->shutdownInput();
         }, "brivex.net.SocketException: Socket input is already shutdown"},
        {"shutdown output twice", [&] {
             auto s = connected();
             s->shutdownOutput();
             s->shutdownOutput();
         }, "brivex.net.SocketException: Socket output is already shutdown"},
        {"shutdown unconnected", [] { Socket().shutdownOutput(); },
         "brivex.net.SocketException: Socket is not connected"},
        {"shutdown closed", [&] { closed()->shutdownInput(); }, "brivex.net.SocketException: Socket is closed"},
        {"constructor without address", [] { Socket(std::optional<InetAddress>(), 80); }, "cls.NullPointerException"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.run), c.text) << c.what;
}

TEST(Socket, ConnectingConstructors) {
    nettest::RawListener listener;
    {
        Socket s(std::optional<std::string>("127.0.0.1"), listener.port());
        EXPECT_TRUE(s.isConnected());
        EXPECT_EQ(s.getInetAddress()->getHostName(), "127.0.0.1");
    }
    {
        Socket s(std::optional<std::string>(), listener.port());
        EXPECT_EQ(s.getInetAddress()->getHostAddress(), "127.0.0.1");
    }
    {
        Socket s(std::optional<InetAddress>(InetAddress::getLocalHost()), listener.port(),
                 std::optional<InetAddress>(InetAddress::getLocalHost()), 0);
        EXPECT_TRUE(s.isConnected());
        EXPECT_GT(s.getLocalPort(), 0);
    }
    EXPECT_EQ(failureOf([&] { Socket(std::optional<std::string>("127.0.0.1"), nettest::closedPort()); }),
              "brivex.net.ConnectException: Connection refused");
}

TEST(Socket, BindThenConnect) {
    nettest::RawListener listener;
    Socket s;
    s.bind(nullptr);
    EXPECT_TRUE(s.isBound());
    EXPECT_GT(s.getLocalPort(), 0);
    EXPECT_EQ(s.getLocalAddress().getHostAddress(), "127.0.0.1");
    EXPECT_EQ(s.getLocalSocketAddress()->getPort(), s.getLocalPort());
    const int local = s.getLocalPort();
    s.connect(loop(listener.port()), 5000);
    const int peer = listener.acceptOne();
    sockaddr_in sa{};
    socklen_t l = sizeof sa;
    ::getpeername(peer, reinterpret_cast<sockaddr*>(&sa), &l);
    EXPECT_EQ(ntohs(sa.sin_port), local);
    EXPECT_EQ(s.getLocalPort(), local);
    ::close(peer);
}

TEST(Socket, Options) {
    Connected c;
    Socket& s = c.socket;
    std::vector<int> tos;
    int setsockopts = 0;
    SysCallTable t = systemSysCalls();
    t.setsockopt = [&](int fd, int level, int name, const void* v, socklen_t len) {
        ++setsockopts;
        if (level == IPPROTO_IP && name == IP_TOS) {
            int x;
            std::memcpy(&x, v, sizeof x);
            tos.push_back(x);
        }
        return ::setsockopt(fd, level, name, v, len);
    };
    SysCallOverride seam(t);

    s.setSoTimeout(1234);
    EXPECT_EQ(s.getSoTimeout(), 1234);
    EXPECT_EQ(setsockopts, 0);  // the read time-out lives in the implementation only

    s.setTcpNoDelay(true);
    EXPECT_TRUE(s.getTcpNoDelay());
    s.setTcpNoDelay(false);
    EXPECT_FALSE(s.getTcpNoDelay());
    s.setKeepAlive(true);
    EXPECT_TRUE(s.getKeepAlive());
    s.setOOBInline(true);
    EXPECT_TRUE(s.getOOBInline());
    s.setReuseAddress(true);
    EXPECT_TRUE(s.getReuseAddress());

    s.setSoLinger(true, 100000);
    EXPECT_EQ(s.getSoLinger(), 65535);
    linger l{};
    socklen_t len = sizeof l;
    ::getsockopt(fdOf(s), SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 65535);
    s.setSoLinger(false, 5);
    EXPECT_EQ(s.getSoLinger(), -1);

    s.setSendBufferSize(32768);
    EXPECT_GT(s.getSendBufferSize(), 0);
    s.setReceiveBufferSize(32768);
    EXPECT_GT(s.getReceiveBufferSize(), 0);

    s.setTrafficClass(0xFF);
    EXPECT_EQ(tos, (std::vector<int>{0xFE}));
    // Linux keeps the two low bits of its own on TCP sockets.
    EXPECT_EQ(s.getTrafficClass() & 0xFC, 0xFC);
}

namespace {

// The implementation's protected system operations, reached directly.
struct ExposedImpl : PlainSocketImpl {
    using PlainSocketImpl::socketGetOption;
    using PlainSocketImpl::socketSetOption;
};

// The abstract base alone.
struct BareImpl : SocketImpl {
    void create(bool) override {}
    void connect(const std::string&, int) override {}
    void connect(const InetAddress&, int) override {}
    void connect(const SocketAddress*, int) override {}
    void bind(const InetAddress&, int) override {}
    void listen(int) override {}
    void accept(SocketImpl&) override {}
    std::shared_ptr<cls::io::InputStream> getInputStream() override { return nullptr; }
    std::shared_ptr<cls::io::OutputStream> getOutputStream() override { return nullptr; }
    int available() override { return 0; }
    void close() override {}
    void setOption(int, const OptionValue&) override {}
    OptionValue getOption(int) override { return {}; }
};

}  // namespace

TEST(Socket, ImplementationOptionTexts) {
    auto impl = std::make_shared<ExposedImpl>();
    impl->create(true);
    const struct {
        int id;
        OptionValue value;
        const char* text;
    } cases[] = {
        {SocketOptions::kTCP_NODELAY, 1, "brivex.net.SocketException: bad parameter for TCP_NODELAY"},
        {SocketOptions::kSO_REUSEADDR, OptionValue{}, "brivex.net.SocketException: bad parameter for SO_REUSEADDR"},
        {SocketOptions::kSO_KEEPALIVE, 0, "brivex.net.SocketException: bad parameter for SO_KEEPALIVE"},
        {SocketOptions::kSO_OOBINLINE, 3, "brivex.net.SocketException: bad parameter for SO_OOBINLINE"},
        {SocketOptions::kIP_TOS, true, "brivex.net.SocketException: bad argument for IP_TOS"},
        {SocketOptions::kSO_LINGER, OptionValue{}, "brivex.net.SocketException: Bad parameter for option"},
        {SocketOptions::kSO_SNDBUF, 0, "brivex.net.SocketException: bad parameter for SO_SNDBUF or SO_RCVBUF"},
        {SocketOptions::kSO_RCVBUF, false, "brivex.net.SocketException: bad parameter for SO_SNDBUF or SO_RCVBUF"},
        {SocketOptions::kSO_TIMEOUT, true, "brivex.net.SocketException: Bad parameter for SO_TIMEOUT"},
        {SocketOptions::kSO_TIMEOUT, -1, "cls.IllegalArgumentException: timeout < 0"},
        {SocketOptions::kSO_BINDADDR, InetAddress::getLocalHost(), "brivex.net.SocketException: Cannot re-bind socket"},
        {2, 1, "brivex.net.SocketException: unrecognized TCP option: 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf([&] { impl->setOption(c.id, c.value); }), c.text) << c.id;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(impl->getOption(2)));
    EXPECT_EQ(std::get<int>(impl->getOption(SocketOptions::kSO_TIMEOUT)), 0);
    impl->setOption(SocketOptions::kSO_LINGER, true);  // a boolean switches linger off
    EXPECT_EQ(std::get<bool>(impl->getOption(SocketOptions::kSO_LINGER)), false);
    EXPECT_EQ(failureOf([&] { impl->socketSetOption(SocketOptions::kSO_BINDADDR, true, 1); }),
              "brivex.net.SocketException: Invalid option");
    EXPECT_EQ(failureOf([&] { impl->socketGetOption(SocketOptions::kSO_TIMEOUT, nullptr); }),
              "brivex.net.SocketException: Invalid option");

    impl->close();
    EXPECT_EQ(failureOf([&] { impl->setOption(SocketOptions::kTCP_NODELAY, true); }),
              "brivex.net.SocketException: Socket Closed");
    EXPECT_EQ(failureOf([&] { impl->getOption(SocketOptions::kTCP_NODELAY); }),
              "brivex.net.SocketException: Socket Closed");
    EXPECT_EQ(failureOf([&] { impl->getInputStream(); }), "cls.io.IOException: Socket Closed");
    EXPECT_EQ(failureOf([&] { impl->getOutputStream(); }), "cls.io.IOException: Socket Closed");
    EXPECT_EQ(failureOf([&] { impl->available(); }), "cls.io.IOException: Stream closed.");
    EXPECT_EQ(failureOf([&] { impl->connect(static_cast<const SocketAddress*>(nullptr), 0); }),
              "cls.IllegalArgumentException: unsupported address type");

    BareImpl bare;
    EXPECT_EQ(failureOf([&] { bare.shutdownInput(); }), "cls.io.IOException: Method not implemented!");
    EXPECT_EQ(failureOf([&] { bare.shutdownOutput(); }), "cls.io.IOException: Method not implemented!");
    EXPECT_FALSE(bare.supportsUrgentData());
    bare.setAddress(InetAddress::getLocalHost());
    bare.setPort(445);
    bare.setLocalPort(5000);
    EXPECT_EQ(bare.toString(), "Socket[addr=127.0.0.1,port=445,localport=5000]");
    bare.reset();
    EXPECT_EQ(bare.toString(), "Socket[addr=null,port=0,localport=0]");
}

TEST(Socket, AvailableCountsWhatIsWaiting) {
    Connected c;
    auto in = c.socket.getInputStream();
    EXPECT_EQ(in->available(), 0);
    ASSERT_TRUE(nettest::sendAll(c.peer, nettest::bytesOf("abc")));
    EXPECT_TRUE(nettest::waitUntil([&] { return in->available() == 3; }));
    SysCallTable t = systemSysCalls();
    t.ioctlAvailable = [](int, int*) {
        errno = ECONNRESET;
        return -1;
    };
    {
        SysCallOverride seam(t);
        EXPECT_EQ(failureOf([&] { in->available(); }), "brivex.net.SocketException: Connection Reset");
    }
    t.ioctlAvailable = [](int, int*) {
        errno = EINVAL;
        return -1;
    };
    SysCallOverride seam(t);
    EXPECT_EQ(failureOf([&] { in->available(); }), "brivex.net.SocketException: ioctl FIONREAD failed");
}

TEST(Socket, StreamCloseClosesTheSocket) {
    Connected c;
    auto in = c.socket.getInputStream();
    in->close();
    EXPECT_TRUE(c.socket.isClosed());
    EXPECT_TRUE(nettest::waitForEof(c.peer));
}

TEST(Socket, DirectPathSendsOnlyTheCallersBytes) {
    nettest::RawListener listener;
    Socket s;
    s.connect(loop(listener.port()), 5000);
    const int peer = listener.acceptOne();
    s.getOutputStream()->write(std::span<const std::uint8_t>(nettest::bytesOf("DATA")));
    s.shutdownOutput();
    const Bytes got = nettest::recvExactly(peer, 64);
    EXPECT_EQ(got, nettest::bytesOf("DATA"));
    ::close(peer);
    auto impl = std::make_shared<SocksSocketImpl>();
    EXPECT_EQ(failureOf([&] { impl->connect(static_cast<const SocketAddress*>(nullptr), 0); }),
              "cls.IllegalArgumentException: Unsupported address type");
}
