// The exchange and the framing against a real Samba: SMB_COM_ECHO needs no session, so after
// a NEGOTIATE (sent through the same exchange) ECHO round trips prove the frames, the matching
// of answers, the skipping of answers nobody waits for, the multiplex identifier wrap and the
// keep-alive frames smbd sends on an idle connection.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketOptions.hpp"
#include "smb/file/CifsFile.hpp"
#include "tests/peers/PeerEnv.hpp"
#include "tests/smb/transport_helpers.hpp"

namespace {

using bhpeer::PeerEnv;
using smbfixture::Bytes;
using smbfixture::echo;
using smbfixture::LoopTransport;
using smbfixture::text;
using smbtest::PlainMessage;

// SMB_COM_NEGOTIATE offering only "NT LM 0.12".
std::unique_ptr<PlainMessage> negotiateRequest() {
    Bytes dialects = {0x02};
    for (char c : std::string("NT LM 0.12")) dialects.push_back(static_cast<std::uint8_t>(c));
    dialects.push_back(0);
    auto m = std::make_unique<PlainMessage>(rivorido::ServerMessageBlock::SMB_COM_NEGOTIATE, Bytes{}, dialects);
    m->flags2 = 0xC803;
    return m;
}

struct Connected {
    std::shared_ptr<LoopTransport> transport;
    PeerEnv env;
};

// A transport to the peer's direct (445-style) port that has negotiated.
Connected connectAndNegotiate(const char* variable) {
    PeerEnv env = PeerEnv::require(variable);
    rivorido::CifsFile::setResponseTimeout(10000);
    auto t = LoopTransport::make(env.port("PORT"));
    t->host = env.get("HOST");
    t->connect(0);
    auto req = negotiateRequest();
    PlainMessage resp(rivorido::ServerMessageBlock::SMB_COM_NEGOTIATE);
    t->sendrecv(*req, &resp);
    EXPECT_EQ(resp.errorCode, 0);
    EXPECT_EQ(resp.wordCount, 17) << "an NT LM 0.12 answer has 17 words";
    EXPECT_EQ(resp.seenWords.size() >= 2 ? resp.seenWords[0] | resp.seenWords[1] << 8 : -1, 0) << "dialect index";
    return {t, env};
}

std::string pattern(std::size_t n, int seed) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (i * 7 + static_cast<std::size_t>(seed)) % 90);
    return s;
}

TEST(SambaEcho, RoundTripsOverOneConnection) {
    auto [t, env] = connectAndNegotiate("BH_PEER_SAMBA_ENV");
    for (int i = 0; i < 200; ++i) {
        const std::string data = pattern(static_cast<std::size_t>(1 + (i * 37) % 4000), i);
        auto req = echo(data);
        auto resp = echo();
        ASSERT_NO_THROW(t->sendrecv(*req, resp.get())) << "echo " << i << "\n" << env.logs();
        ASSERT_EQ(resp->errorCode, 0);
        ASSERT_EQ(text(resp->seenBytes), data) << "echo " << i;
        ASSERT_EQ(resp->seenWords, (Bytes{1, 0})) << "sequence number";
        ASSERT_EQ(resp->mid, req->mid);
    }
    EXPECT_EQ(t->connects.load(), 1);
    EXPECT_NE(t->connection(), nullptr);
}

TEST(SambaEcho, MultiplexIdentifiersWrapOnARealServer) {
    auto [t, env] = connectAndNegotiate("BH_PEER_SAMBA_ENV");
    t->mid = 31996;
    std::vector<int> sent, answered;
    for (int i = 0; i < 6; ++i) {
        auto req = echo("wrap" + std::to_string(i));
        auto resp = echo();
        ASSERT_NO_THROW(t->sendrecv(*req, resp.get())) << env.logs();
        EXPECT_EQ(text(resp->seenBytes), "wrap" + std::to_string(i));
        sent.push_back(req->mid);
        answered.push_back(resp->mid);
    }
    EXPECT_EQ(sent, (std::vector<int>{31997, 31998, 31999, 1, 2, 3}));
    EXPECT_EQ(answered, sent);
}

// smbd answers a request sent without waiting (multiplex identifier 0) and repeats an ECHO as
// often as its echo count says; the exchanges that follow skip every such answer.
TEST(SambaEcho, AnswersNobodyWaitsForAreSkipped) {
    auto [t, env] = connectAndNegotiate("BH_PEER_SAMBA_ENV");
    auto unawaited = echo("nobody waits");
    t->doSend0(*unawaited);
    EXPECT_EQ(unawaited->mid, 0);

    PlainMessage thrice(rivorido::ServerMessageBlock::SMB_COM_ECHO, Bytes{3, 0}, Bytes{'t', 'r', 'i'});
    auto first = echo();
    ASSERT_NO_THROW(t->sendrecv(thrice, first.get())) << env.logs();
    EXPECT_EQ(text(first->seenBytes), "tri");
    EXPECT_EQ(first->seenWords, (Bytes{1, 0}));

    for (int i = 0; i < 3; ++i) {
        auto req = echo("after" + std::to_string(i));
        auto resp = echo();
        ASSERT_NO_THROW(t->sendrecv(*req, resp.get())) << env.logs();
        EXPECT_EQ(text(resp->seenBytes), "after" + std::to_string(i));
        EXPECT_EQ(resp->seenWords, (Bytes{1, 0}));
    }
    EXPECT_EQ(t->connects.load(), 1);
}

// The server is started with "keepalive = 1": after an idle pause NetBIOS keep-alive frames
// wait in the socket ahead of the next answer, and the exchange steps over them.
TEST(SambaKeepAlive, KeepAliveFramesAreSkipped) {
    auto [t, env] = connectAndNegotiate("BH_PEER_SAMBA_KEEPALIVE_ENV");
    const int fd = t->connection()->socket().getImpl().getFileDescriptor()->fd.load();
    std::uint8_t first = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(first, 0x85) << "no keep-alive frame within 10 s\n" << env.logs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // let a second one arrive

    auto req = echo("awake");
    auto resp = echo();
    ASSERT_NO_THROW(t->sendrecv(*req, resp.get())) << env.logs();
    EXPECT_EQ(text(resp->seenBytes), "awake");
}

}  // namespace
