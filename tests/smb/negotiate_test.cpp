// Connection set-up and negotiation of the SMB1 transport: the NEGOTIATE request and answer,
// the ServerData they fill, how the transport adapts to the server, the port-139 session request
// with its called names, and the one port fallback. Servers are scripted on 127.0.0.1; the
// engine's ports 445 and 139 are mapped onto theirs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/SocketExceptions.hpp"
#include "netbios/Name.hpp"
#include "netbios/NbtAddress.hpp"
#include "netbios/NbtException.hpp"
#include "smb/cmd/CifsCmdNegotiate.hpp"
#include "smb/cmd/CifsCmdNegotiateResponse.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/conn/UniAddress.hpp"
#include "tests/net/loopback.hpp"
#include "tests/smb/smb_mini_server.hpp"
#include "tests/smb/smb_wire_helpers.hpp"

namespace {

using rivorido::CifsCmdConstants;
using rivorido::CifsCmdNegotiate;
using rivorido::CifsCmdNegotiateResponse;
using rivorido::CifsException;
using rivorido::CifsTransport;
using rivorido::NtlmPasswordAuthentication;
using rivorido::ServerData;
using rivorido::UniAddress;
using smbfixture::Bytes;

Bytes concatFrame(const Bytes& head, const Bytes& body) {
    Bytes out = head;
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

UniAddress loopback() { return UniAddress(brivex::net::InetAddress::getByName(std::string_view("127.0.0.1"))); }

// 445 and 139 onto the given ports (0: a port nothing listens on).
void mapPorts(int direct, int netbios) {
    const int closed = nettest::closedPort();
    CifsTransport::setPortMap([=](int p) {
        if (p == 445) return direct ? direct : closed;
        if (p == 139) return netbios ? netbios : closed;
        return p == 4445 ? closed : p;
    });
}

std::shared_ptr<CifsTransport> fresh(int port = 0) {
    return std::make_shared<CifsTransport>(loopback(), port, std::nullopt, 0, std::nullopt);
}

// The text of the innermost cause of a failure.
std::string rootText(const cls::Throwable& e) {
    const cls::Throwable* t = &e;
    for (;;) {
        const auto* c = dynamic_cast<const CifsException*>(t);
        const cls::Throwable* next = c && c->getRootCause() ? c->getRootCause().get() : t->getCause().get();
        if (const auto* te = dynamic_cast<const rivorido::util::TransportException*>(t); te && te->getRootCause())
            next = te->getRootCause().get();
        if (next == nullptr) return t->toString();
        t = next;
    }
}

// ---- the messages

TEST(Negotiate, RequestOffersTheOneDialect) {
    CifsCmdNegotiate request(0xC803);
    std::vector<std::uint8_t> buf(128);
    const int n = request.encode(buf, 4);
    ASSERT_EQ(n, 32 + 1 + 2 + 12);
    EXPECT_EQ(buf[4 + 4], 0x72);
    EXPECT_EQ(buf[4 + 10] | buf[4 + 11] << 8, 0xC803);
    EXPECT_EQ(buf[4 + 32], 0);   // no parameter words
    EXPECT_EQ(buf[4 + 33], 12);  // byte count
    const std::string dialects(buf.begin() + 4 + 35, buf.begin() + 4 + 47);
    EXPECT_EQ(dialects, std::string("\x02NT LM 0.12\0", 12));
    EXPECT_NE(request.toString().find(",dialects=NT LM 0.12]"), std::string::npos);
}

// A NEGOTIATE answer as a server writes it (no prefix).
Bytes answer(int flags2, const Bytes& words, const Bytes& bytes) {
    smbtest::Frame f(0x72, 0, 0x98, flags2);
    f.u8(static_cast<int>(words.size() / 2)).raw(words).u16(static_cast<int>(bytes.size())).raw(bytes);
    return f.b;
}

Bytes words(int dialect, int mode, std::uint32_t caps, int keyLength) {
    smbtest::Frame w(0);
    w.b.clear();
    w.u16(dialect).u8(mode).u16(50).u16(1).u32(16644).u32(65536).u32(0xCAFEF00D).u32(caps);
    w.u32(0).u32(0).u16(0xFF88).u8(keyLength);
    return w.b;
}

ServerData decode(const Bytes& message, int* dialect = nullptr) {
    ServerData data;
    CifsCmdNegotiateResponse response(data);
    const smbtest::Exact exact(message);
    response.decode(exact.span(), 0);
    if (dialect) *dialect = response.dialectIndex;
    return data;
}

TEST(Negotiate, AnswerWithChallengeAndUnicodeDomainRightBehindIt) {
    Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 'T', 0, 'G', 0, 0, 0};
    const ServerData d = decode(answer(0xC801, words(0, 0x0F, 0x0000F3FD, 8), bytes));
    EXPECT_EQ(d.securityMode, 0x0F);
    EXPECT_EQ(d.security, CifsCmdConstants::SECURITY_USER);
    EXPECT_TRUE(d.encryptedPasswords);
    EXPECT_TRUE(d.signaturesEnabled);
    EXPECT_TRUE(d.signaturesRequired);
    EXPECT_EQ(d.maxMpxCount, 50);
    EXPECT_EQ(d.maxNumberVcs, 1);
    EXPECT_EQ(d.maxBufferSize, 16644);
    EXPECT_EQ(d.maxRawSize, 65536);
    EXPECT_EQ(static_cast<std::uint32_t>(d.sessionKey), 0xCAFEF00Du);
    EXPECT_EQ(d.capabilities, 0x0000F3FD);
    EXPECT_EQ(d.serverTimeZone, 0xFF88);
    EXPECT_EQ(d.encryptionKeyLength, 8);
    EXPECT_EQ(d.encryptionKey, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(d.oemDomainName, "TG");  // no alignment pad although the domain starts at an odd offset
}

TEST(Negotiate, AnswerVariants) {
    // OEM domain, share level without encrypted passwords.
    ServerData d = decode(answer(0x4801, words(0, 0x00, 0x0000F3F9, 8), {9, 9, 9, 9, 9, 9, 9, 9, 'W', 'G', 0}));
    EXPECT_EQ(d.security, CifsCmdConstants::SECURITY_SHARE);
    EXPECT_FALSE(d.encryptedPasswords);
    EXPECT_EQ(d.oemDomainName, "WG");
    // No bytes behind the key: an empty domain.
    d = decode(answer(0xC801, words(0, 0x03, 0x0000F3FD, 8), {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(d.oemDomainName, "");
    // Extended security: the GUID, no key, whatever the key length says.
    Bytes guid;
    for (int i = 0; i < 16; ++i) guid.push_back(static_cast<std::uint8_t>(0xA0 + i));
    Bytes withBlob = guid;
    withBlob.insert(withBlob.end(), {0x60, 0x28});
    d = decode(answer(0xC801, words(0, 0x03, 0x8000F3FD, 0), withBlob));
    EXPECT_EQ(d.guid[0], 0xA0);
    EXPECT_EQ(d.guid[15], 0xAF);
    EXPECT_TRUE(d.encryptionKey.empty());
    // A dialect index above 10: nothing else is read.
    int dialect = 0;
    smbtest::Frame refused(0x72, 0, 0x98, 0xC801);
    refused.u8(1).u16(0xFFFF).u16(0);
    d = decode(refused.b, &dialect);
    EXPECT_EQ(dialect, 0xFFFF);
    EXPECT_EQ(d.maxBufferSize, 0);
}

TEST(Negotiate, MalformedAnswersFailInsideTheMessage) {
    // Words cut short, a key longer than the bytes, a domain without terminator.
    smbtest::Frame shortWords(0x72, 0, 0x98, 0xC801);
    shortWords.u8(2).u16(0).u16(3).u16(0);
    EXPECT_THROW(decode(shortWords.b), cls::io::IOException);
    EXPECT_THROW(decode(answer(0xC801, words(0, 3, 0xF3FD, 8), {1, 2, 3})), cls::io::IOException);
    EXPECT_THROW(decode(answer(0xC801, words(0, 3, 0xF3FD, 2), {1, 2, 'A', 0, 'B', 0})), cls::io::IOException);
    EXPECT_THROW(decode(answer(0x4801, words(0, 3, 0xF3F9, 0), Bytes(100, 'x'))), cls::io::IOException);
    // 257 characters before the terminator: too long.
    Bytes longName(257, 'x');
    longName.push_back(0);
    try {
        decode(answer(0x4801, words(0, 3, 0xF3F9, 0), longName));
        FAIL();
    } catch (const cls::RuntimeException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "zero termination not found");
    }
}

// ---- connecting

struct Case {
    const char* name;
    smbmini::Options options;
    int flags2;
    int maxMpxCount;
    int sndBufSize;
    bool unicode;
};

class ConnectAdjusts : public ::testing::TestWithParam<Case> {};

TEST_P(ConnectAdjusts, TheTransportToTheServer) {
    const Case& c = GetParam();
    smbmini::Server server(c.options);
    mapPorts(server.port(), 0);
    const auto t = fresh();
    t->connect();
    EXPECT_EQ(t->getState(), 3);
    EXPECT_EQ(t->flags2.load(), c.flags2);
    EXPECT_EQ(t->maxMpxCount.load(), c.maxMpxCount);
    EXPECT_EQ(t->snd_buf_size.load(), c.sndBufSize);
    EXPECT_EQ(t->useUnicode.load(), c.unicode);
    EXPECT_EQ(t->tconHostName(), "127.0.0.1");
    EXPECT_EQ(t->port.load(), 0);
    // The request went out once with the transport's default flags2.
    ASSERT_EQ(server.count(0x72), 1);
    const Bytes req = server.received(0x72).front();
    EXPECT_EQ(req[10] | req[11] << 8, 0xC803);
    EXPECT_EQ(smbfixture::bytesOf(req), Bytes(CifsCmdNegotiate::DIALECTS().begin(), CifsCmdNegotiate::DIALECTS().end()));
}

smbmini::Options opts(std::function<void(smbmini::Options&)> f) {
    smbmini::Options o;
    f(o);
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ConnectAdjusts,
    ::testing::Values(
        Case{"plain", opts([](auto& o) { o.unicode = true; }), 0xC803, 10, 16644, true},
        Case{"noUnicode", opts([](auto&) {}), 0x4803, 10, 16644, false},
        Case{"signingRequired", opts([](auto& o) { o.unicode = true, o.securityMode = 0x0B; }), 0xC807, 10, 16644,
             true},
        // Enabled only: not preferred by default, so no signing.
        Case{"signingEnabled", opts([](auto& o) { o.unicode = true, o.securityMode = 0x07; }), 0xC803, 10, 16644,
             true},
        Case{"smallBuffers", opts([](auto& o) { o.unicode = true, o.maxBufferSize = 4356, o.maxMpxCount = 5; }),
             0xC803, 5, 4356, true},
        Case{"noMultiplex", opts([](auto& o) { o.unicode = true, o.maxMpxCount = 0; }), 0xC803, 1, 16644, true},
        // Dialect indexes up to 10 are taken although only one dialect was offered.
        Case{"dialect10", opts([](auto& o) { o.unicode = true, o.dialectIndex = 10; }), 0xC803, 10, 16644, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Connect, ExtendedSecurityKeepsTheSignBitOfTheCapabilities) {
    smbmini::Server server(opts([](auto& o) { o.unicode = true, o.extendedSecurity = true; }));
    mapPorts(server.port(), 0);
    const auto t = fresh();
    EXPECT_TRUE(t->hasCapability(CifsCmdConstants::CAP_EXTENDED_SECURITY));
    // The offered 0x1054 narrowed by the server's, plus the sign bit.
    EXPECT_EQ(static_cast<std::uint32_t>(t->capabilities.load()), 0x80001054u);
    const ServerData d = t->server();
    EXPECT_EQ(d.guid[0], 0xA0);
    EXPECT_TRUE(d.encryptionKey.empty());
}

TEST(Connect, DialectsAboveTenAreRefused) {
    for (const int dialect : {11, 0xFFFF}) {
        smbmini::Server server(opts([&](auto& o) { o.dialectIndex = dialect; }));
        mapPorts(server.port(), 0);
        const auto t = fresh();
        try {
            t->connect();
            FAIL() << dialect;
        } catch (const CifsException& e) {
            EXPECT_EQ(e.getMessage().value_or(""), "Failed to connect: 127.0.0.1");
            EXPECT_EQ(rootText(e), "rivorido.CifsException: This client does not support the negotiated dialect.");
        }
        EXPECT_EQ(t->getState(), 0);
        EXPECT_EQ(t->connection(), nullptr);
        EXPECT_FALSE(t->tconHostName().has_value());
    }
}

TEST(Connect, BadNegotiateAnswers) {
    struct Bad {
        std::function<void(smbfixture::Peer&)> script;
        std::string text;
    };
    const std::vector<Bad> cases = {
        {[](smbfixture::Peer& p) { (void)p.readMessage(); }, "cls.io.IOException: transport closed in negotiate"},
        {[](smbfixture::Peer& p) {
             (void)p.readMessage();
             p.send({0, 0, 0, 32, 0xFF, 'S', 'M', 'B'});
             p.send(Bytes(28, 0));
         },
         "cls.io.IOException: Invalid payload size: 32"},
        {[](smbfixture::Peer& p) {
             (void)p.readMessage();
             Bytes m = {0, 0, 0x01, 0xFD, 0xFF, 'S', 'M', 'B'};  // 509: one more than the header buffer takes
             m.resize(4 + 32, 0);
             p.send(m);
         },
         "cls.io.IOException: Invalid payload size: 509"},
        {[](smbfixture::Peer& p) {
             (void)p.readMessage();
             Bytes m = {0, 0, 0, 60, 0xFF, 'S', 'M', 'B'};
             m.resize(4 + 40, 0);  // the rest never comes
             p.send(m);
         },
         "cls.io.IOException: transport closed in negotiate"},
    };
    for (const Bad& bad : cases) {
        smbfixture::Server server([&](smbfixture::Peer& p, int) { bad.script(p); });
        mapPorts(server.port(), 0);
        const auto t = fresh();
        try {
            t->connect();
            FAIL() << bad.text;
        } catch (const CifsException& e) {
            EXPECT_EQ(rootText(e), bad.text);
        }
        EXPECT_EQ(t->getState(), 0);
    }
}

TEST(Connect, CredentialWithoutExtendedSecurityNegotiatesWithoutIt) {
    smbmini::Server server;
    mapPorts(server.port(), 0);
    const auto t = fresh();
    auto auth = std::make_shared<NtlmPasswordAuthentication>("D", "u", "p", true);
    t->getSmbSession(auth);
    EXPECT_EQ(t->negotiateFlags2(), 0xC003);
    t->connect();
    const Bytes req = server.received(0x72).at(0);
    EXPECT_EQ(req[10] | req[11] << 8, 0xC003);
    // Connected now: the next credential's choice keeps the negotiated Unicode (off) bit.
    t->getSmbSession(std::make_shared<NtlmPasswordAuthentication>("D", "v", "p", false));
    EXPECT_EQ(t->flags2.load(), 0x4803);
}

// ---- ports

TEST(Connect, RefusedDirectPortFallsBackTo139AndStaysThere) {
    // The port-139 side needs its session request answered first.
    smbmini::Server negotiator;
    smbfixture::Server netbios([&](smbfixture::Peer& p, int) {
        std::uint8_t head[4];
        if (!p.readExactly(head, 4, 5000)) return;
        Bytes rest(static_cast<std::size_t>(head[2] << 8 | head[3]));
        if (!p.readExactly(rest.data(), rest.size(), 5000)) return;
        p.send({0x82, 0, 0, 0});
        while (const auto m = p.readMessage()) {
            smbtest::Frame f(0x72, 0, 0x98, 0x4801, 0, 0, 0, smbfixture::midOf(*m));
            f.u8(17).u16(0).u8(3).u16(50).u16(1).u32(16644).u32(65536).u32(0).u32(0xF3F9);
            f.u32(0).u32(0).u16(0).u8(8).u16(8).raw(Bytes(8, 1));
            p.sendMessage(f.b);
        }
    });
    mapPorts(0, netbios.port());
    for (const int asked : {0, 445}) {
        const auto t = fresh(asked);
        t->connect();
        EXPECT_EQ(t->port.load(), 139) << asked;
        // A request for 445 finds it; one for 139 finds one that stayed on 445 only when asked for 0.
        EXPECT_TRUE(t->matches(loopback(), 445, std::nullopt, 0, std::nullopt, std::nullopt));
    }
    // One asked for 4445 falls back to 445, and one asked for 139 to 445.
    mapPorts(negotiator.port(), 0);
    for (const int asked : {4445, 139}) {
        const auto t = fresh(asked);
        t->connect();
        EXPECT_EQ(t->port.load(), 445) << asked;
        EXPECT_FALSE(t->matches(loopback(), 139, std::nullopt, 0, std::nullopt, std::nullopt));
    }
}

TEST(Connect, BothPortsRefusedIsTheSecondPortsFailure) {
    mapPorts(0, 0);
    const auto t = fresh();
    try {
        t->connect();
        FAIL();
    } catch (const CifsException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Failed to connect: 127.0.0.1");
        EXPECT_NE(rootText(e).find("brivex.net.ConnectException"), std::string::npos) << rootText(e);
    }
    EXPECT_EQ(t->port.load(), 139);
}

// ---- the NetBIOS session request

// The called name of a session request frame (after its 4-byte header).
std::string calledName(const Bytes& frame) {
    rivorido::netbios::Name n;
    n.readWireFormat(std::span<const std::uint8_t>(frame).subspan(4), 0);
    return n.name.value_or("") + "<" + std::to_string(n.hexCode) + ">";
}

struct NetbiosPeer {
    // Answers each session request with the next of `replies`; records the called names.
    explicit NetbiosPeer(std::vector<Bytes> replies)
        : replies_(std::move(replies)), server([this](smbfixture::Peer& p, int i) { run(p, i); }) {}

    void run(smbfixture::Peer& p, int index) {
        std::uint8_t head[4];
        if (!p.readExactly(head, 4, 5000)) return;
        Bytes frame(head, head + 4);
        Bytes rest(static_cast<std::size_t>(head[2] << 8 | head[3]));
        if (!p.readExactly(rest.data(), rest.size(), 5000)) return;
        frame.insert(frame.end(), rest.begin(), rest.end());
        {
            std::lock_guard<std::mutex> g(m);
            called.push_back(calledName(frame));
        }
        if (static_cast<std::size_t>(index) >= replies_.size()) return;
        p.send(replies_[static_cast<std::size_t>(index)]);
        if (replies_[static_cast<std::size_t>(index)][0] != 0x82) return;
        while (const auto msg = p.readMessage()) {
            smbtest::Frame f(0x72, 0, 0x98, 0x4801, 0, 0, 0, smbfixture::midOf(*msg));
            f.u8(17).u16(0).u8(3).u16(50).u16(1).u32(16644).u32(65536).u32(0).u32(0xF3F9);
            f.u32(0).u32(0).u16(0).u8(8).u16(8).raw(Bytes(8, 1));
            p.sendMessage(f.b);
        }
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> g(m);
        return called;
    }

    std::vector<Bytes> replies_;
    std::mutex m;
    std::vector<std::string> called;
    smbfixture::Server server;
};

TEST(Netbios, AnIpAddressOffersOneCalledName) {
    NetbiosPeer peer({{0x83, 0, 0, 1, 0x82}});
    mapPorts(0, peer.server.port());
    const auto t = fresh(139);
    try {
        t->connect();
        FAIL();
    } catch (const CifsException& e) {
        EXPECT_EQ(rootText(e), "cls.io.IOException: Failed to establish session with 127.0.0.1");
    }
    EXPECT_EQ(peer.names(), (std::vector<std::string>{"*SMBSERVER<32>"}));
    EXPECT_EQ(t->port.load(), 139);  // no port switch for a refused session
}

TEST(Netbios, ANamedAddressTriesItsNameThenTheWildcard) {
    NetbiosPeer peer({{0x83, 0, 0, 1, 0x82}, {0x82, 0, 0, 0}});
    mapPorts(0, peer.server.port());
    using rivorido::netbios::NbtAddress;
    auto nbt = std::make_shared<NbtAddress>(rivorido::netbios::Name("NASBOX", 0x20, std::nullopt), 0x7F000001, false,
                                            NbtAddress::B_NODE);
    const auto t = std::make_shared<CifsTransport>(UniAddress(nbt), 139, std::nullopt, 0, std::nullopt);
    t->connect();
    EXPECT_EQ(peer.names(), (std::vector<std::string>{"NASBOX<32>", "*SMBSERVER<32>"}));
    EXPECT_EQ(t->tconHostName(), "NASBOX");
    EXPECT_EQ(t->getState(), 3);
}

TEST(Netbios, OtherRefusalsAreNetbiosFailures) {
    struct Refusal {
        Bytes reply;
        int code;
    };
    for (const Refusal& r : {Refusal{{0x83, 0, 0, 1, 0x8F}, 0x8F}, Refusal{{0x83, 0, 0, 1, 0x83}, 0x83},
                             Refusal{{0x84, 0, 0, 6, 0, 0, 0, 0, 0, 0}, 0}, Refusal{{0x83, 0, 0, 1}, 255}}) {
        NetbiosPeer peer({r.reply});
        mapPorts(0, peer.server.port());
        const auto t = fresh(139);
        try {
            t->connect();
            FAIL() << r.code;
        } catch (const CifsException& e) {
            const auto& te = dynamic_cast<const rivorido::util::TransportException&>(*e.getRootCause());
            const auto* nbt = dynamic_cast<const rivorido::netbios::NbtException*>(te.getRootCause().get());
            ASSERT_NE(nbt, nullptr) << e.toString();
            EXPECT_EQ(nbt->errorClass, rivorido::netbios::NbtException::ERR_SSN_SRVC);
            EXPECT_EQ(nbt->errorCode, r.code);
        }
        EXPECT_EQ(t->getState(), 0);
    }
}

TEST(Netbios, NoReplyIsAnEndOfStream) {
    NetbiosPeer peer({});
    mapPorts(0, peer.server.port());
    const auto t = fresh(139);
    try {
        t->connect();
        FAIL();
    } catch (const CifsException& e) {
        EXPECT_EQ(rootText(e), "rivorido.CifsException: EOF during NetBIOS session request");
    }
}

}  // namespace

namespace {

TEST(Connect, TheSocketIsBoundToTheLocalAddress) {
    std::mutex m;
    std::string peerAddress;
    smbmini::Server negotiator;
    // A relay that notes where the client came from, then hands over to the scripted server.
    smbfixture::Server relay([&](smbfixture::Peer& p, int) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ::getpeername(p.fd(), reinterpret_cast<sockaddr*>(&sa), &len);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
        {
            std::lock_guard<std::mutex> g(m);
            peerAddress = text;
        }
        const int upstream = nettest::rawConnect(negotiator.port());
        if (const auto req = p.readMessage()) {
            nettest::sendAll(upstream, smbfixture::frame(*req));
            const Bytes head = nettest::recvExactly(upstream, 4);
            if (head.size() == 4) p.send(concatFrame(head, nettest::recvExactly(upstream, head[2] << 8 | head[3])));
        }
        ::close(upstream);
    });
    mapPorts(relay.port(), 0);
    const auto local = brivex::net::InetAddress::getByName(std::string_view("127.0.0.2"));
    const auto t = std::make_shared<CifsTransport>(loopback(), 0, local, 0, std::nullopt);
    t->connect();
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(peerAddress, "127.0.0.2");
}

}  // namespace
