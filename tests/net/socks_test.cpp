#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "net/Socket.hpp"
#include "net/SocketExceptions.hpp"
#include "net/SocksSocketImpl.hpp"
#include "platform/cls/Exceptions.hpp"

using namespace brivex::net;
using nettest::Bytes;

namespace {

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const cls::Throwable& e) {
        return e.toString();
    }
    return "no failure";
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes str(std::string_view s) { return nettest::bytesOf(s); }

struct Step {
    enum Kind { Expect, Capture, Send, Pause, Close, Echo, WaitEof } kind;
    Bytes bytes;
    int n = 0;
};
Step expect(Bytes b) { return {Step::Expect, std::move(b)}; }
Step capture(int n) { return {Step::Capture, {}, n}; }
Step send(Bytes b) { return {Step::Send, std::move(b)}; }
Step pauseStep() { return {Step::Pause, {}, 100}; }
Step closeNow() { return {Step::Close, {}}; }
Step echo() { return {Step::Echo, {}}; }
Step waitEof() { return {Step::WaitEof, {}}; }

// A SOCKS proxy that plays a script on the one connection it accepts. It is also the
// destination: "echo" sends back whatever arrives. Every wait is bounded.
class ScriptedProxy {
public:
    explicit ScriptedProxy(std::vector<Step> script) : script_(std::move(script)) {
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedProxy() { finish(); }
    int port() const { return listener_.port(); }
    // Waits for the script to end; the problems it saw ("" when none).
    std::string finish() {
        if (thread_.joinable()) thread_.join();
        return problems_;
    }
    std::vector<Bytes> captured;
    // Bytes that arrived after the script's last expectation, up to the end of the stream.
    Bytes trailing;

private:
    void run() {
        int fd = listener_.acceptOne();
        if (fd < 0) {
            problems_ += "no connection; ";
            return;
        }
        for (const Step& s : script_) {
            switch (s.kind) {
                case Step::Expect: {
                    const Bytes got = nettest::recvExactly(fd, s.bytes.size());
                    if (got != s.bytes) problems_ += "unexpected bytes; ";
                    break;
                }
                case Step::Capture:
                    captured.push_back(nettest::recvExactly(fd, static_cast<std::size_t>(s.n)));
                    break;
                case Step::Send:
                    nettest::sendAll(fd, s.bytes);
                    break;
                case Step::Pause:
                    std::this_thread::sleep_for(std::chrono::milliseconds(s.n));
                    break;
                case Step::Close:
                    ::close(fd);
                    return;
                case Step::Echo:
                    for (;;) {
                        const Bytes got = nettest::recvExactly(fd, 1);
                        if (got.empty()) break;
                        nettest::sendAll(fd, got);
                    }
                    break;
                case Step::WaitEof:
                    for (;;) {
                        const Bytes got = nettest::recvExactly(fd, 1);
                        if (got.empty()) break;
                        trailing.insert(trailing.end(), got.begin(), got.end());
                    }
                    break;
            }
        }
        ::close(fd);
    }

    nettest::RawListener listener_;
    std::vector<Step> script_;
    std::string problems_;
    std::thread thread_;
};

const Bytes kGreeting{5, 1, 0};
const Bytes kConnect445{5, 1, 0, 1, 127, 0, 0, 1, 0x01, 0xBD};
const Bytes kV4Connect445{4, 1, 0x01, 0xBD, 127, 0, 0, 1, 0};
const Bytes kOkReply{5, 0, 0, 1, 10, 0, 0, 1, 0x12, 0x34};

InetSocketAddress endpoint445() { return InetSocketAddress(InetAddress::getLocalHost(), 445); }

std::unique_ptr<Socket> viaProxy(int proxyPort) {
    auto s = std::make_unique<Socket>(std::make_shared<SocksSocketImpl>("127.0.0.1", proxyPort));
    s->setSoTimeout(nettest::kWaitMs);
    return s;
}

std::string roundTrip(Socket& s, std::string_view text) {
    s.getOutputStream()->write(std::span<const std::uint8_t>(str(text)));
    auto in = s.getInputStream();
    Bytes b(text.size());
    std::size_t got = 0;
    while (got < b.size()) {
        const int n = in->read(std::span<std::uint8_t>(b).subspan(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return std::string(b.begin(), b.begin() + static_cast<long>(got));
}

struct NoNames {
    HostLookup previous = setHostLookup([](std::string_view) { return std::optional<std::vector<std::string>>(); });
    ~NoNames() { setHostLookup(std::move(previous)); }
};

}  // namespace

TEST(Socks, Version5ConnectOffersNoLogin) {
    ScriptedProxy proxy({expect(kGreeting), send({5, 0}), expect(kConnect445), send(kOkReply), echo()});
    auto s = viaProxy(proxy.port());
    s->connect(endpoint445(), 3000);
    EXPECT_TRUE(s->isConnected());
    EXPECT_EQ(s->getInetAddress()->getHostAddress(), "127.0.0.1");
    EXPECT_EQ(s->getPort(), 445);
    EXPECT_EQ(roundTrip(*s, "through"), "through");
    s->close();
    EXPECT_EQ(proxy.finish(), "");
}

TEST(Socks, DomainReplyIsConsumedExactly) {
    const Bytes reply = cat({{5, 0, 0, 3, 9}, str("fileshare"), {0x01, 0xBD}, str("Z")});
    ScriptedProxy proxy({expect(kGreeting), send({5, 0}), expect(kConnect445), send(reply), echo()});
    auto s = viaProxy(proxy.port());
    s->connect(endpoint445(), 3000);
    // The byte after the 1 + 9 + 2 reply bytes is the first payload byte.
    EXPECT_EQ(s->getInputStream()->read(), 'Z');
    EXPECT_EQ(roundTrip(*s, "ab"), "ab");
    s->close();
    EXPECT_EQ(proxy.finish(), "");
}

TEST(Socks, UnresolvedEndpointTravelsAsAName) {
    NoNames names;
    const Bytes request = cat({{5, 1, 0, 3, 12}, str("nas-upstairs"), {0x01, 0xBD}});
    ScriptedProxy proxy({expect(kGreeting), send({5, 0}), expect(request), send(kOkReply), echo()});
    auto s = viaProxy(proxy.port());
    const InetSocketAddress ep("nas-upstairs", 445);
    ASSERT_TRUE(ep.isUnresolved());
    s->connect(ep, 3000);
    EXPECT_EQ(roundTrip(*s, "n"), "n");
    s->close();
    EXPECT_EQ(proxy.finish(), "");
}

TEST(Socks, OverlongHostNameIsRefusedBeforeTheRequest) {
    NoNames names;
    ScriptedProxy proxy({expect(kGreeting), send({5, 0}), waitEof()});
    auto s = viaProxy(proxy.port());
    const InetSocketAddress ep(std::string(256, 'h'), 445);
    EXPECT_EQ(failureOf([&] { s->connect(ep, 3000); }), "brivex.net.SocketException: SOCKS: Host name too long");
    s->close();
    EXPECT_EQ(proxy.finish(), "");
    EXPECT_TRUE(proxy.trailing.empty());
}

TEST(Socks, MethodAnswers) {
    // 0xFF refuses every method; 2 (a login) was never offered.
    for (std::uint8_t method : {std::uint8_t{0xFF}, std::uint8_t{2}, std::uint8_t{1}}) {
        ScriptedProxy proxy({expect(kGreeting), send({5, method}), waitEof()});
        auto s = viaProxy(proxy.port());
        EXPECT_EQ(failureOf([&] { s->connect(endpoint445(), 3000); }),
                  "brivex.net.SocketException: SOCKS : No acceptable methods")
            << int(method);
        s->close();
        EXPECT_EQ(proxy.finish(), "");
        EXPECT_TRUE(proxy.trailing.empty());
    }
}

TEST(Socks, Version5ReplyCodes) {
    const struct {
        std::uint8_t code;
        const char* text;
    } cases[] = {
        {1, "SOCKS server general failure"},
        {2, "SOCKS: Connection not allowed by ruleset"},
        {3, "SOCKS: Network unreachable"},
        {4, "SOCKS: Host unreachable"},
        {5, "SOCKS: Connection refused"},
        {6, "SOCKS: TTL expired"},
        {7, "SOCKS: Command not supported"},
        {8, "SOCKS: address type not supported"},
        {9, "Reply from SOCKS server contains bad status"},
        {0xFF, "Reply from SOCKS server contains bad status"},
    };
    for (const auto& c : cases) {
        ScriptedProxy proxy({expect(kGreeting), send({5, 0}), expect(kConnect445), send({5, c.code, 0, 1}), waitEof()});
        auto s = viaProxy(proxy.port());
        EXPECT_EQ(failureOf([&] { s->connect(endpoint445(), 3000); }),
                  std::string("brivex.net.SocketException: ") + c.text);
        EXPECT_TRUE(s->isClosed());  // the control streams were closed first
        EXPECT_EQ(proxy.finish(), "");
    }
}

TEST(Socks, MalformedVersion5Replies) {
    const struct {
        const char* what;
        std::vector<Step> afterRequest;
        const char* text;
    } cases[] = {
        {"short head", {send({5}), pauseStep(), send({0}), pauseStep(), send({0}), waitEof()},
         "Reply from SOCKS server has bad length"},
        {"cut head", {send({5, 0}), closeNow()}, "Malformed reply from SOCKS server"},
        {"unknown address type", {send({5, 0, 0, 7}), waitEof()}, "Reply from SOCKS server contains wrong code"},
        {"short address", {send({5, 0, 0, 1, 10}), pauseStep(), send({0}), pauseStep(), send({0}), waitEof()},
         "Reply from SOCKS server badly formatted"},
        {"short port", {send({5, 0, 0, 1, 10, 0, 0, 1, 7}), pauseStep(), waitEof()},
         "Reply from SOCKS server badly formatted"},
    };
    for (const auto& c : cases) {
        std::vector<Step> script{expect(kGreeting), send({5, 0}), expect(kConnect445)};
        script.insert(script.end(), c.afterRequest.begin(), c.afterRequest.end());
        ScriptedProxy proxy(script);
        auto s = viaProxy(proxy.port());
        if (std::string(c.what) == "short port") s->setSoTimeout(300);
        const std::string f = failureOf([&] { s->connect(endpoint445(), 3000); });
        if (std::string(c.what) == "short port")
            // One port byte came, then nothing: the wait for the second one expires.
            EXPECT_EQ(f, "brivex.net.SocketTimeoutException: Read timed out");
        else
            EXPECT_EQ(f, std::string("brivex.net.SocketException: ") + c.text) << c.what;
        s->close();
        EXPECT_EQ(proxy.finish(), "") << c.what;
    }
}

TEST(Socks, FallsBackToVersion4OnTheSameConnection) {
    ScriptedProxy proxy({expect(kGreeting), send({4, 0}), expect(kV4Connect445), send({0, 90, 0, 0, 0, 0, 0, 0}),
                         echo()});
    auto s = viaProxy(proxy.port());
    s->connect(endpoint445(), 3000);
    EXPECT_EQ(s->getPort(), 445);
    EXPECT_EQ(roundTrip(*s, "v4"), "v4");
    s->close();
    EXPECT_EQ(proxy.finish(), "");
}

TEST(Socks, Version4Replies) {
    const struct {
        Bytes reply;
        const char* text;
    } cases[] = {
        {{0, 91, 0, 0, 0, 0, 0, 0}, "SOCKS request rejected"},
        {{0, 92, 0, 0, 0, 0, 0, 0}, "SOCKS server couldn't reach destination"},
        {{0, 93, 0, 0, 0, 0, 0, 0}, "SOCKS authentication failed"},
        {{0, 94, 0, 0, 0, 0, 0, 0}, "Reply from SOCKS server contains bad status"},
        {{5, 90, 0, 0, 0, 0, 0, 0}, "Reply from SOCKS server has bad version"},
    };
    for (const auto& c : cases) {
        ScriptedProxy proxy({expect(kGreeting), send({4, 0}), expect(kV4Connect445), send(c.reply), waitEof()});
        auto s = viaProxy(proxy.port());
        EXPECT_EQ(failureOf([&] { s->connect(endpoint445(), 3000); }),
                  std::string("brivex.net.SocketException: ") + c.text);
        s->close();
        EXPECT_EQ(proxy.finish(), "");
    }
}

TEST(Socks, Version4ReplyInFragmentsHasBadLength) {
    ScriptedProxy proxy({expect(kGreeting), send({4, 0}), expect(kV4Connect445), send({0, 90}), pauseStep(),
                         send({0, 0}), pauseStep(), send({0, 0}), waitEof()});
    auto s = viaProxy(proxy.port());
    EXPECT_EQ(failureOf([&] { s->connect(endpoint445(), 3000); }),
              "brivex.net.SocketException: Reply from SOCKS server has bad length: 6");
    s->close();
    EXPECT_EQ(proxy.finish(), "");
}

TEST(Socks, Version4Only) {
    {
        ScriptedProxy proxy({expect(kV4Connect445), send({0, 90, 0, 0, 0, 0, 0, 0}), echo()});
        auto impl = std::make_shared<SocksSocketImpl>("127.0.0.1", proxy.port());
        impl->setV4();
        Socket s(impl);
        s.connect(endpoint445(), 3000);
        EXPECT_EQ(roundTrip(s, "4"), "4");
        s.close();
        EXPECT_EQ(proxy.finish(), "");
    }
    NoNames names;
    ScriptedProxy proxy({waitEof()});
    auto impl = std::make_shared<SocksSocketImpl>("127.0.0.1", proxy.port());
    impl->setV4();
    Socket s(impl);
    EXPECT_EQ(failureOf([&] { s.connect(InetSocketAddress("nas-upstairs", 445), 3000); }),
              "brivex.net.UnknownHostException: nas-upstairs:445");
    s.close();
    EXPECT_EQ(proxy.finish(), "");
    EXPECT_TRUE(proxy.trailing.empty());
}

TEST(Socks, ProxyThatCannotBeReached) {
    auto s = viaProxy(nettest::closedPort());
    EXPECT_EQ(failureOf([&] { s->connect(endpoint445(), 3000); }),
              "brivex.net.SocketException: Connection refused");
    EXPECT_EQ(failureOf([&] { s->connect(static_cast<const SocketAddress*>(nullptr), 0); }),
              "cls.IllegalArgumentException: connect: The address can't be null");
    auto impl = std::make_shared<SocksSocketImpl>("127.0.0.1", -1);
    EXPECT_EQ(failureOf([&] { impl->connect(static_cast<const SocketAddress*>(nullptr), 0); }),
              "cls.IllegalArgumentException: Unsupported address type");
}

TEST(Socks, BindAndAcceptHandOverTheControlConnection) {
    const Bytes bindRequest{5, 2, 0, 1, 127, 0, 0, 1, 0x12, 0x34};
    ScriptedProxy proxy({expect(kGreeting), send({5, 0}), expect(bindRequest),
                         send({5, 0, 0, 1, 127, 0, 0, 1, 0x23, 0x45}),  // listening there
                         send({5, 0, 0, 1, 10, 0, 0, 7, 0x05, 0x39}),   // a peer connected
                         echo()});
    auto server = std::make_shared<SocksSocketImpl>("127.0.0.1", proxy.port());
    const InetSocketAddress local(InetAddress::getLocalHost(), 0x1234);
    server->socksBind(local);
    EXPECT_EQ(server->getLocalPort(), 0x2345);
    EXPECT_EQ(server->getInetAddress()->getHostAddress(), "127.0.0.1");

    auto accepted = std::make_shared<SocksSocketImpl>();
    server->acceptFrom(*accepted, local);
    EXPECT_EQ(accepted->getInetAddress()->getHostAddress(), "10.0.0.7");
    EXPECT_EQ(accepted->getPort(), 1337);
    server->close();  // the handed-over connection stays open

    accepted->getOutputStream()->write(std::span<const std::uint8_t>(str("bound")));
    auto in = accepted->getInputStream();
    Bytes b(5);
    std::size_t got = 0;
    while (got < 5) {
        const int n = in->read(std::span<std::uint8_t>(b).subspan(got));
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(b, str("bound"));
    accepted->close();
    EXPECT_EQ(proxy.finish(), "");
}

TEST(Socks, BindFailures) {
    const Bytes bindRequest{5, 2, 0, 1, 127, 0, 0, 1, 0, 80};
    const InetSocketAddress local(InetAddress::getLocalHost(), 80);
    {
        ScriptedProxy proxy({expect(kGreeting), send({5, 0}), expect(bindRequest), send({5, 2, 0, 1}), waitEof()});
        auto server = std::make_shared<SocksSocketImpl>("127.0.0.1", proxy.port());
        EXPECT_EQ(failureOf([&] { server->socksBind(local); }),
                  "brivex.net.SocketException: SOCKS: Bind not allowed by ruleset");
        EXPECT_EQ(proxy.finish(), "");
    }
    {
        ScriptedProxy proxy({expect(kGreeting), send({5, 0}), expect(bindRequest), send(kOkReply),
                             send({5, 2, 0, 1}), waitEof()});
        auto server = std::make_shared<SocksSocketImpl>("127.0.0.1", proxy.port());
        server->socksBind(local);
        auto accepted = std::make_shared<SocksSocketImpl>();
        EXPECT_EQ(failureOf([&] { server->acceptFrom(*accepted, local); }),
                  "brivex.net.SocketException: SOCKS: Accept not allowed by ruleset");
        EXPECT_EQ(proxy.finish(), "");
    }
    {
        // Version 4 bind: the request carries the port this implementation was bound to.
        ScriptedProxy proxy({expect(kGreeting), send({4, 0}), capture(9), send({0, 90, 0, 0, 0, 0, 0, 0}),
                             send({0, 90, 0x05, 0x39, 10, 0, 0, 7}), echo()});
        auto server = std::make_shared<SocksSocketImpl>("127.0.0.1", proxy.port());
        server->create(true);
        const InetSocketAddress any(InetAddress::getLocalHost(), 0);
        server->socksBind(any);
        auto accepted = std::make_shared<SocksSocketImpl>();
        server->acceptFrom(*accepted, any);
        EXPECT_EQ(accepted->getInetAddress()->getHostAddress(), "10.0.0.7");
        EXPECT_EQ(accepted->getPort(), 1337);
        server->close();
        accepted->close();
        EXPECT_EQ(proxy.finish(), "");
        ASSERT_EQ(proxy.captured.size(), 1u);
        const Bytes& req = proxy.captured[0];
        ASSERT_EQ(req.size(), 9u);
        EXPECT_EQ(req[0], 4);
        EXPECT_EQ(req[1], 2);
        EXPECT_NE((req[2] << 8) | req[3], 0);
        EXPECT_EQ(Bytes(req.begin() + 4, req.end()), (Bytes{127, 0, 0, 1, 0}));
    }
    // Without a proxy, or for a client socket's implementation, nothing happens.
    auto direct = std::make_shared<SocksSocketImpl>();
    direct->socksBind(local);
    auto accepted = std::make_shared<SocksSocketImpl>();
    direct->acceptFrom(*accepted, local);
    EXPECT_FALSE(accepted->getInetAddress().has_value());
}
