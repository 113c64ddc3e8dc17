#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "loopback.hpp"
#include "net/DatagramPacket.hpp"
#include "net/DatagramSocket.hpp"
#include "net/SocketExceptions.hpp"
#include "net/SysCalls.hpp"
#include "platform/cls/Exceptions.hpp"

using namespace brivex::net;
using Buffer = DatagramPacket::Buffer;

namespace {

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const cls::Throwable& e) {
        return e.toString();
    }
    return "no failure";
}

Buffer buffer(std::size_t n, std::uint8_t fill = 0) { return std::make_shared<std::vector<std::uint8_t>>(n, fill); }

Buffer bufferOf(std::string_view s) { return std::make_shared<std::vector<std::uint8_t>>(s.begin(), s.end()); }

const InetAddress kLocal = InetAddress::getLocalHost();

}  // namespace

TEST(DatagramPacket, WindowAndAddressRules) {
    const auto b = buffer(10);
    DatagramPacket ok(b, 4, 6);
    EXPECT_EQ(ok.getOffset(), 4);
    EXPECT_EQ(ok.getLength(), 6);
    EXPECT_EQ(ok.getData(), b);  // the caller's array, not a copy
    EXPECT_EQ(ok.getPort(), -1);
    EXPECT_FALSE(ok.getAddress().has_value());
    ok.setPort(137);
    EXPECT_EQ(ok.getSocketAddress().getAddress()->getHostAddress(), "127.0.0.1");
    EXPECT_EQ(ok.getSocketAddress().getPort(), 137);
    ok.setLength(6);
    EXPECT_EQ(ok.getBufLength(), 6);

    const InetSocketAddress unresolved = [] {
        HostLookup prev = setHostLookup([](std::string_view) { return std::optional<std::vector<std::string>>(); });
        InetSocketAddress a("nas-upstairs", 137);
        setHostLookup(std::move(prev));
        return a;
    }();
    struct Foreign : SocketAddress {};
    const Foreign foreign;
    const struct {
        const char* what;
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {"offset past", [&] { DatagramPacket(b, 5, 6); }, "cls.IllegalArgumentException: illegal length or offset"},
        {"negative length", [&] { DatagramPacket(b, 0, -1); },
         "cls.IllegalArgumentException: illegal length or offset"},
        {"negative offset", [&] { DatagramPacket(b, -1, 2); },
         "cls.IllegalArgumentException: illegal length or offset"},
        {"huge length", [&] { DatagramPacket(b, 2, 0x7FFFFFFF); },
         "cls.IllegalArgumentException: illegal length or offset"},
        {"setLength 7 at 4", [&] { DatagramPacket(b, 4, 6).setLength(7); },
         "cls.IllegalArgumentException: illegal length"},
        {"setLength -1", [&] { DatagramPacket(b, 0, 6).setLength(-1); },
         "cls.IllegalArgumentException: illegal length"},
        {"port 65536", [&] { DatagramPacket(b, 0, 1).setPort(65536); },
         "cls.IllegalArgumentException: Port out of range:65536"},
        {"port -1", [&] { DatagramPacket(b, 10, kLocal, -1); }, "cls.IllegalArgumentException: Port out of range:-1"},
        {"null buffer", [&] { DatagramPacket(b, 0).setData(nullptr); }, "cls.NullPointerException: null packet buffer"},
        {"foreign address", [&] { DatagramPacket(b, 1, &foreign); },
         "cls.IllegalArgumentException: unsupported address type"},
        {"no address", [&] { DatagramPacket(b, 1, static_cast<const SocketAddress*>(nullptr)); },
         "cls.IllegalArgumentException: unsupported address type"},
        {"unresolved", [&] { DatagramPacket(b, 1, &unresolved); },
         "cls.IllegalArgumentException: unresolved address"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.run), c.text) << c.what;

    const InetSocketAddress to(kLocal, 137);
    DatagramPacket addressed(b, 3, &to);
    EXPECT_EQ(addressed.getPort(), 137);
    EXPECT_EQ(addressed.getAddress()->getHostAddress(), "127.0.0.1");
    addressed.setData(buffer(3));
    EXPECT_EQ(addressed.getLength(), 3);
    EXPECT_EQ(addressed.getOffset(), 0);
    // An empty window over no array is allowed.
    DatagramPacket empty(nullptr, 0, 0);
    EXPECT_EQ(empty.getLength(), 0);
}

TEST(DatagramSocket, DefaultSocketIsOnLoopback) {
    DatagramSocket a, b;
    EXPECT_TRUE(a.isBound());
    EXPECT_GT(a.getLocalPort(), 0);
    EXPECT_EQ(a.getLocalAddress()->getHostAddress(), "127.0.0.1");
    EXPECT_EQ(a.getLocalSocketAddress()->getPort(), a.getLocalPort());
    EXPECT_TRUE(a.getBroadcast());  // switched on when made

    DatagramPacket out(bufferOf("hello, udp"), 10, kLocal, b.getLocalPort());
    a.send(out);
    b.setSoTimeout(nettest::kWaitMs);
    const auto rb = buffer(8, 0xEE);
    DatagramPacket in(rb, 2, 4);
    b.receive(in);
    // 10 bytes into a 4-byte window at offset 2: the rest is dropped.
    EXPECT_EQ(in.getLength(), 4);
    EXPECT_EQ(std::string(rb->begin() + 2, rb->begin() + 6), "hell");
    EXPECT_EQ((*rb)[0], 0xEE);
    EXPECT_EQ((*rb)[6], 0xEE);
    EXPECT_EQ(in.getPort(), a.getLocalPort());
    EXPECT_EQ(in.getAddress()->getHostAddress(), "127.0.0.1");
}

TEST(DatagramSocket, ReceiveTimeout) {
    DatagramSocket s;
    s.setSoTimeout(200);
    EXPECT_EQ(s.getSoTimeout(), 200);
    DatagramPacket p(buffer(4), 4);
    EXPECT_EQ(failureOf([&] { s.receive(p); }), "brivex.net.SocketException: Receive timed out");

    // Without a time-out it waits until a datagram comes.
    s.setSoTimeout(0);
    DatagramSocket sender;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DatagramPacket d(bufferOf("x"), 1, kLocal, s.getLocalPort());
        sender.send(d);
    });
    s.receive(p);
    late.join();
    EXPECT_EQ(p.getLength(), 1);
}

TEST(DatagramSocket, ConnectedSocketChecksAddresses) {
    DatagramSocket a, b, c;
    const InetSocketAddress toB(kLocal, b.getLocalPort());
    a.connect(&toB);
    EXPECT_TRUE(a.isConnected());
    EXPECT_EQ(a.getConnectState(), DatagramSocket::ST_CONNECTED);
    EXPECT_EQ(a.getPort(), b.getLocalPort());
    EXPECT_EQ(a.getRemoteSocketAddress()->getPort(), b.getLocalPort());

    DatagramPacket elsewhere(bufferOf("x"), 1, kLocal, c.getLocalPort());
    EXPECT_EQ(failureOf([&] { a.send(elsewhere); }),
              "cls.IllegalArgumentException: connected address and packet address differ");
    DatagramPacket unaddressed(bufferOf("yz"), 2);
    a.send(unaddressed);
    EXPECT_EQ(unaddressed.getPort(), b.getLocalPort());  // filled in with the peer
    b.setSoTimeout(nettest::kWaitMs);
    DatagramPacket in(buffer(8), 8);
    b.receive(in);
    EXPECT_EQ(in.getLength(), 2);

    a.disconnect();
    EXPECT_FALSE(a.isConnected());
    EXPECT_EQ(a.getPort(), -1);
    a.send(elsewhere);
}

TEST(DatagramSocket, PortUnreachableOnAConnectedSocket) {
    DatagramSocket a;
    int port;
    {
        DatagramSocket gone;
        port = gone.getLocalPort();
    }
    a.connect(kLocal, port);
    a.setSoTimeout(nettest::kWaitMs);
    DatagramPacket out(bufferOf("ping"), 4);
    a.send(out);
    DatagramPacket in(buffer(4), 4);
    // Linux reports the ICMP answer on the next call as a refused connection.
    const std::string f = failureOf([&] {
        a.receive(in);
        a.send(out);
    });
    EXPECT_EQ(f, "brivex.net.SocketException: ICMP Port Unreachable");
}

namespace {

// An implementation that cannot connect, so the socket filters by itself (state 2).
class NoConnectImpl : public PlainDatagramSocketImpl {
public:
    void connect(const InetAddress&, int) override { throw SocketException("Connect failed"); }
};

class FilteringSocket : public DatagramSocket {
public:
    FilteringSocket() : DatagramSocket(std::make_shared<NoConnectImpl>()) {}
};

}  // namespace

TEST(DatagramSocket, ConnectedWithoutImplementationDropsForeignSenders) {
    FilteringSocket s;
    DatagramSocket friendPeer, stranger;
    s.connect(kLocal, friendPeer.getLocalPort());
    EXPECT_EQ(s.getConnectState(), DatagramSocket::ST_CONNECTED_NO_IMPL);
    const int port = s.getLocalPort();
    DatagramPacket junk(bufferOf("junk"), 4, kLocal, port);
    DatagramPacket good(bufferOf("good"), 4, kLocal, port);
    stranger.send(junk);
    stranger.send(junk);
    friendPeer.send(good);
    s.setSoTimeout(nettest::kWaitMs);
    const auto rb = buffer(8);
    DatagramPacket in(rb, 8);
    s.receive(in);
    EXPECT_EQ(std::string(rb->begin(), rb->begin() + in.getLength()), "good");
    EXPECT_EQ(in.getPort(), friendPeer.getLocalPort());
}

TEST(DatagramSocket, OptionAndStateTexts) {
    DatagramSocket s;
    const struct {
        const char* what;
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {"timeout -1", [&] { s.setSoTimeout(-1); }, "cls.IllegalArgumentException: timeout < 0"},
        {"tc 256", [&] { s.setTrafficClass(256); }, "cls.IllegalArgumentException: tc is not in range 0 -- 255"},
        {"send size", [&] { s.setSendBufferSize(0); }, "cls.IllegalArgumentException: negative send size"},
        {"receive size", [&] { s.setReceiveBufferSize(0); }, "cls.IllegalArgumentException: invalid receive size"},
        {"bind twice", [&] { s.bind(nullptr); }, "brivex.net.SocketException: already bound"},
        {"connect null", [&] { s.connect(static_cast<const SocketAddress*>(nullptr)); },
         "cls.IllegalArgumentException: Address can't be null"},
        {"connect port", [&] { s.connect(kLocal, 70000); }, "cls.IllegalArgumentException: connect: 70000"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.run), c.text) << c.what;

    s.setTrafficClass(0x10);
    EXPECT_EQ(s.getTrafficClass(), 0x10);
    s.setReuseAddress(true);
    EXPECT_TRUE(s.getReuseAddress());
    s.setBroadcast(false);
    EXPECT_FALSE(s.getBroadcast());
    s.setSendBufferSize(20000);
    EXPECT_GT(s.getSendBufferSize(), 0);
    s.setReceiveBufferSize(20000);
    EXPECT_GT(s.getReceiveBufferSize(), 0);

    s.close();
    EXPECT_TRUE(s.isClosed());
    EXPECT_EQ(failureOf([&] { s.setBroadcast(true); }), "brivex.net.SocketException: Socket is closed");
    EXPECT_EQ(failureOf([&] { s.getSoTimeout(); }), "brivex.net.SocketException: Socket is closed");
    EXPECT_EQ(s.getLocalPort(), -1);
    EXPECT_FALSE(s.getLocalAddress().has_value());
    DatagramPacket p(bufferOf("x"), 1, kLocal, 9);
    EXPECT_EQ(failureOf([&] { s.send(p); }), "brivex.net.SocketException: Socket is closed");

    struct Foreign : SocketAddress {};
    const Foreign foreign;
    DatagramSocket unbound(static_cast<const SocketAddress*>(nullptr));
    EXPECT_FALSE(unbound.isBound());
    EXPECT_EQ(failureOf([&] { unbound.bind(&foreign); }), "cls.IllegalArgumentException: Unsupported address type!");
    EXPECT_EQ(failureOf([&] { unbound.connect(&foreign); }), "cls.IllegalArgumentException: Unsupported address type");
    const InetSocketAddress here(kLocal, 0);
    unbound.bind(&here);
    EXPECT_TRUE(unbound.isBound());
}

namespace {

struct ExposedDatagramImpl : PlainDatagramSocketImpl {
    using PlainDatagramSocketImpl::socketGetOption;
    using PlainDatagramSocketImpl::socketSetOption;
};

}  // namespace

TEST(DatagramSocket, ImplementationTexts) {
    ExposedDatagramImpl impl;
    impl.create();
    const struct {
        int id;
        OptionValue value;
        const char* text;
    } cases[] = {
        {SocketOptions::kIP_MULTICAST_LOOP, true, "cls.Exception: Not Implementation"},
        {SocketOptions::kIP_MULTICAST_IF, InetAddress::getLocalHost(), "cls.Exception: Not Implementation"},
        {SocketOptions::kIP_MULTICAST_IF, true, "brivex.net.SocketException: bad argument for IP_MULTICAST_IF"},
        {SocketOptions::kIP_MULTICAST_LOOP, 1, "brivex.net.SocketException: bad argument for IP_MULTICAST_LOOP"},
        {SocketOptions::kIP_TOS, true, "brivex.net.SocketException: bad argument for IP_TOS"},
        {SocketOptions::kSO_REUSEADDR, 1, "brivex.net.SocketException: bad argument for SO_REUSEADDR"},
        {SocketOptions::kSO_BROADCAST, 1, "brivex.net.SocketException: bad argument for SO_BROADCAST"},
        {SocketOptions::kSO_SNDBUF, -1, "brivex.net.SocketException: bad argument for SO_SNDBUF or SO_RCVBUF"},
        {SocketOptions::kSO_TIMEOUT, true, "brivex.net.SocketException: bad argument for SO_TIMEOUT"},
        {SocketOptions::kSO_BINDADDR, InetAddress::getLocalHost(), "brivex.net.SocketException: Cannot re-bind Socket"},
        {7, 1, "brivex.net.SocketException: invalid option: 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf([&] { impl.setOption(c.id, c.value); }), c.text) << c.id;
    EXPECT_EQ(failureOf([&] { impl.getOption(7); }), "brivex.net.SocketException: invalid option: 7");
    EXPECT_EQ(failureOf([&] { impl.getOption(SocketOptions::kIP_MULTICAST_IF2); }),
              "cls.Exception: Not Implementation");
    EXPECT_EQ(failureOf([&] { impl.socketSetOption(SocketOptions::kTCP_NODELAY, true); }),
              "brivex.net.SocketException: Socket option not supported by PlainDatagramSocketImp");
    EXPECT_EQ(failureOf([&] { impl.socketSetOption(SocketOptions::kSO_TIMEOUT, 1); }),
              "brivex.net.SocketException: Invalid option");
    EXPECT_EQ(failureOf([&] { impl.socketSetOption(SocketOptions::kIP_TOS, OptionValue{}); }),
              "brivex.net.SocketException: value argument is null");
    EXPECT_TRUE(std::holds_alternative<bool>(impl.getOption(SocketOptions::kIP_MULTICAST_LOOP)));
    EXPECT_EQ(failureOf([&] { impl.peek(nullptr); }), "brivex.net.SocketException: Null address in peek()");
    EXPECT_EQ(failureOf([&] { impl.send(nullptr); }), "brivex.net.SocketException: packet is null");
    EXPECT_EQ(failureOf([&] { impl.peekData(nullptr); }), "brivex.net.SocketException: packet is null");
    DatagramPacket noBuffer(nullptr, 0, 0);
    EXPECT_EQ(failureOf([&] { impl.peekData(&noBuffer); }), "brivex.net.SocketException: packet buffer is null");
    EXPECT_EQ(failureOf([&] { impl.send(&noBuffer); }), "brivex.net.SocketException: null buffer || null address");

    // The time-to-live is really set, and read back as set.
    impl.setTimeToLive(7);
    EXPECT_EQ(impl.getTimeToLive(), 7);
    impl.setTTL(static_cast<std::int8_t>(-56));  // 200 unsigned
    EXPECT_EQ(impl.getTimeToLive(), 200);
    EXPECT_EQ(impl.getTTL(), -56);
    EXPECT_EQ(failureOf([&] { impl.setTimeToLive(300); }), "brivex.net.SocketException: Error setting socket option");

    impl.bind(0, kLocal);
    impl.setOption(SocketOptions::kSO_TIMEOUT, 150);
    InetAddress from;
    EXPECT_EQ(failureOf([&] { impl.peek(&from); }), "brivex.net.SocketException: Peek timed out");

    impl.close();
    EXPECT_TRUE(impl.isClosed());
    EXPECT_EQ(failureOf([&] { impl.setOption(SocketOptions::kSO_TIMEOUT, 1); }),
              "brivex.net.SocketException: Socket Closed");
    EXPECT_EQ(failureOf([&] { impl.getOption(SocketOptions::kSO_TIMEOUT); }),
              "brivex.net.SocketException: Socket Closed");
    EXPECT_EQ(failureOf([&] { impl.setTimeToLive(1); }), "brivex.net.SocketException: Socket closed");
}

TEST(DatagramSocket, SendAndReceiveFailureTexts) {
    const struct {
        int err;
        const char* sendText;
        const char* receiveText;
    } cases[] = {
        {ECONNREFUSED, "ICMP Port Unreachable", "ICMP Port Unreachable"},
        {EBADF, "sendto failed", "Socket closed"},
        {EIO, "sendto failed", "Receive failed"},
    };
    for (const auto& k : cases) {
        DatagramSocket s;
        SysCallTable t = systemSysCalls();
        t.sendto = [&](int, const void*, std::size_t, int, const sockaddr*, socklen_t) -> ssize_t {
            errno = k.err;
            return -1;
        };
        t.recvfrom = [&](int, void*, std::size_t, int, sockaddr*, socklen_t*) -> ssize_t {
            errno = k.err;
            return -1;
        };
        SysCallOverride seam(t);
        DatagramPacket out(bufferOf("x"), 1, kLocal, 9);
        EXPECT_EQ(failureOf([&] { s.send(out); }), std::string("brivex.net.SocketException: ") + k.sendText);
        DatagramPacket in(buffer(8), 2, 4);
        EXPECT_EQ(failureOf([&] { s.receive(in); }), std::string("brivex.net.SocketException: ") + k.receiveText);
        EXPECT_EQ(in.getOffset(), 0);  // a failed receive leaves an empty window
        EXPECT_EQ(in.getLength(), 0);
    }
}
