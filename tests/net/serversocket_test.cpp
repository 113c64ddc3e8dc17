#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "loopback.hpp"
#include "net/ServerSocket.hpp"
#include "net/Socket.hpp"
#include "net/SocketExceptions.hpp"
#include "net/SysCalls.hpp"
#include "platform/cls/Exceptions.hpp"

using namespace brivex::net;

namespace {

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const cls::Throwable& e) {
        return e.toString();
    }
    return "no failure";
}

}  // namespace

TEST(ServerSocket, AcceptsLoopbackClients) {
    ServerSocket server(0);
    EXPECT_TRUE(server.isBound());
    EXPECT_EQ(server.getInetAddress()->getHostAddress(), "127.0.0.1");
    const int port = server.getLocalPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(server.toString(), "ServerSocket[addr=127.0.0.1,localport=" + std::to_string(port) + "]");
    EXPECT_EQ(server.getLocalSocketAddress()->getPort(), port);

    Socket client;
    client.connect(InetSocketAddress(InetAddress::getLocalHost(), port), 5000);
    auto accepted = server.accept();
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->isConnected());
    EXPECT_TRUE(accepted->isBound());
    EXPECT_EQ(accepted->getInetAddress()->getHostAddress(), "127.0.0.1");
    EXPECT_FALSE(accepted->getInetAddress()->getHostName().has_value());
    EXPECT_EQ(accepted->getPort(), client.getLocalPort());
    EXPECT_EQ(accepted->getLocalPort(), port);

    // Both directions work, and the accepted socket blocks normally.
    client.getOutputStream()->write(std::span<const std::uint8_t>(nettest::bytesOf("hi")));
    nettest::Bytes b(8);
    auto in = accepted->getInputStream();
    int got = 0;
    while (got < 2) got += in->read(std::span<std::uint8_t>(b).subspan(static_cast<std::size_t>(got)));
    EXPECT_EQ(std::string(b.begin(), b.begin() + 2), "hi");
    accepted->getOutputStream()->write(std::span<const std::uint8_t>(nettest::bytesOf("yo")));
    client.setSoTimeout(3000);
    got = 0;
    auto cin = client.getInputStream();
    while (got < 2) got += cin->read(std::span<std::uint8_t>(b).subspan(static_cast<std::size_t>(got)));
    EXPECT_EQ(std::string(b.begin(), b.begin() + 2), "yo");
}

TEST(ServerSocket, StateAndArgumentTexts) {
    struct Foreign : SocketAddress {};
    const Foreign foreign;
    const struct {
        const char* what;
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {"port 70000", [] { ServerSocket s(70000); }, "cls.IllegalArgumentException: Port value out of range: 70000"},
        {"port -1", [] { ServerSocket s(-1, 5); }, "cls.IllegalArgumentException: Port value out of range: -1"},
        {"bind twice",
         [] {
             ServerSocket s;
             s.bind(nullptr);
             s.bind(nullptr);
         },
         "brivex.net.SocketException: Already bound"},
        {"bind foreign", [&] { ServerSocket().bind(&foreign); },
         "cls.IllegalArgumentException: Unsupported address type"},
        {"accept unbound", [] { ServerSocket().accept(); }, "brivex.net.SocketException: Socket is not bound yet"},
        {"accept closed",
         [] {
             ServerSocket s(0);
             s.close();
             s.accept();
         },
         "brivex.net.SocketException: Socket is closed"},
        {"bind closed",
         [] {
             ServerSocket s;
             s.close();
             s.bind(nullptr);
         },
         "brivex.net.SocketException: Socket is closed"},
        {"receive size", [] { ServerSocket().setReceiveBufferSize(0); },
         "cls.IllegalArgumentException: negative receive size"},
        {"timeout closed",
         [] {
             ServerSocket s;
             s.close();
             s.setSoTimeout(5);
         },
         "brivex.net.SocketException: Socket is closed"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.run), c.text) << c.what;

    ServerSocket unbound;
    EXPECT_EQ(unbound.toString(), "ServerSocket[unbound]");
    EXPECT_EQ(unbound.getLocalPort(), -1);
    EXPECT_FALSE(unbound.getInetAddress().has_value());
    EXPECT_FALSE(unbound.getLocalSocketAddress().has_value());
}

TEST(ServerSocket, BindFailureClosesTheConstructedSocket) {
    ServerSocket first(0);
    const int port = first.getLocalPort();
    // Same address and port, both with SO_REUSEADDR but the first one listening.
    EXPECT_EQ(failureOf([&] { ServerSocket second(port); }), "brivex.net.SocketException: Bind failed");
}

TEST(ServerSocket, AcceptTimesOut) {
    ServerSocket server(0);
    server.setSoTimeout(200);
    EXPECT_EQ(server.getSoTimeout(), 200);
    EXPECT_EQ(failureOf([&] { server.accept(); }), "brivex.net.SocketException: Accept timed out");
    // Still listening afterwards.
    Socket client;
    client.connect(InetSocketAddress(InetAddress::getLocalHost(), server.getLocalPort()), 5000);
    EXPECT_TRUE(server.accept()->isConnected());
}

TEST(ServerSocket, AcceptFailureTexts) {
    const struct {
        int err;
        const char* text;
    } cases[] = {{EBADF, "brivex.net.SocketException: Socket closed"},
                 {EINVAL, "brivex.net.SocketException: Socket closed"},
                 {EMFILE, "brivex.net.SocketException: Accept failed"}};
    for (const auto& k : cases) {
        ServerSocket server(0);
        SysCallTable t = systemSysCalls();
        t.poll = [](pollfd* p, nfds_t, int) {
            p->revents = POLLIN;
            return 1;
        };
        t.accept = [&](int, sockaddr*, socklen_t*, int) {
            errno = k.err;
            return -1;
        };
        SysCallOverride seam(t);
        EXPECT_EQ(failureOf([&] { server.accept(); }), k.text);
    }
    // A connection given up before it was taken: wait again, here until the time is used up.
    ServerSocket server(0);
    server.setSoTimeout(300);
    std::int64_t now = 0;
    int accepts = 0;
    SysCallTable t = systemSysCalls();
    t.monotonicMillis = [&] { return now; };
    t.poll = [&](pollfd* p, nfds_t, int) {
        p->revents = POLLIN;
        return 1;
    };
    t.accept = [&](int, sockaddr*, socklen_t*, int) {
        ++accepts;
        now += 200;
        errno = accepts == 1 ? ECONNABORTED : EAGAIN;
        return -1;
    };
    SysCallOverride seam(t);
    EXPECT_EQ(failureOf([&] { server.accept(); }), "brivex.net.SocketException: Accept timed out");
    EXPECT_EQ(accepts, 2);
}

TEST(ServerSocket, CloseFromAnotherThreadEndsAccept) {
    ServerSocket server(0);
    std::atomic<bool> waiting{false};
    SysCallTable t = systemSysCalls();
    t.poll = [&](pollfd* p, nfds_t n, int ms) {
        waiting = true;
        return ::poll(p, n, ms);
    };
    SysCallOverride seam(t);
    std::string failure;
    std::thread acceptor([&] { failure = failureOf([&] { server.accept(); }); });
    ASSERT_TRUE(nettest::waitUntil([&] { return waiting.load(); }));
    server.close();
    acceptor.join();
    EXPECT_EQ(failure, "brivex.net.SocketException: Socket closed");
    EXPECT_TRUE(server.isClosed());
}

TEST(ServerSocket, Options) {
    ServerSocket server;
    server.setReuseAddress(true);
    EXPECT_TRUE(server.getReuseAddress());
    server.setReceiveBufferSize(65536);
    EXPECT_GT(server.getReceiveBufferSize(), 0);
    server.setPerformancePreferences(1, 2, 3);
    const InetSocketAddress ep(InetAddress::getLocalHost(), 0);
    server.bind(&ep, 0);
    EXPECT_TRUE(server.isBound());
}
