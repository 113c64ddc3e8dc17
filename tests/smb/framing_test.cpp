// The SMB1 framing and exchange hooks against a scripted server on 127.0.0.1: frames out and
// in, keep-alives, garbage and out-of-phase frames, unknown answers, size limits, READ_ANDX
// data placement, multiplex identifier wrap, and the refusal of every malformed frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/LogStream.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/log/Log.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/conn/CifsTransportHooks.hpp"
#include "tests/smb/smb_fixture_server.hpp"
#include "tests/smb/transport_helpers.hpp"

namespace {

using namespace smbfixture;
using rivorido::CifsFile;

TEST(SmbFraming, EchoGoesOutFramedAndItsAnswerIsMatched) {
    std::vector<Bytes> seen;
    Server server([&](Peer& p, int) {
        for (int i = 0; i < 2; ++i) {
            auto m = p.readMessage();
            if (!m) return;
            seen.push_back(*m);
            p.sendMessage(echoReply(*m, bytesOf(*m)));
        }
        p.waitClosed();
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    for (const std::string data : {"first", "second"}) {
        auto req = echo(data);
        auto resp = echo();
        t->sendrecv(*req, resp.get());
        EXPECT_EQ(text(resp->seenBytes), data);
        EXPECT_EQ(resp->seenWords, (Bytes{1, 0}));
        EXPECT_TRUE(resp->isReceived.load());
        EXPECT_EQ(resp->mid, req->mid);
    }
    t->closeConnection();
    ASSERT_TRUE(server.waitFinished(1));
    ASSERT_EQ(seen.size(), 2u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The prefix announced exactly the message, which starts with the SMB signature.
        EXPECT_EQ(Bytes(seen[i].begin(), seen[i].begin() + 4), (Bytes{0xFF, 'S', 'M', 'B'}));
        EXPECT_EQ(commandOf(seen[i]), 0x2B);
        EXPECT_EQ(midOf(seen[i]), static_cast<int>(i) + 1);
    }
    EXPECT_EQ(server.accepted(), 1);
}

// What may come before the answer a request waits for.
struct Preamble {
    const char* name;
    std::function<Bytes(const Bytes& request)> bytes;
};

void PrintTo(const Preamble& p, std::ostream* os) { *os << p.name; }

class IncomingFrames : public ::testing::TestWithParam<Preamble> {};

TEST_P(IncomingFrames, TheAwaitedAnswerIsStillFoundAndDecoded) {
    const Preamble& pre = GetParam();
    Server server([&](Peer& p, int) {
        auto m = p.readMessage();
        if (!m) return;
        p.send(pre.bytes(*m));
        p.sendMessage(echoReply(*m, str("the answer")));
        p.waitClosed();
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    auto req = echo("ping");
    auto resp = echo();
    ASSERT_EQ(failureOf([&] { t->sendrecv(*req, resp.get()); }), "");
    EXPECT_EQ(text(resp->seenBytes), "the answer");
    EXPECT_EQ(t->connection() != nullptr, true);
}

INSTANTIATE_TEST_SUITE_P(
    SmbFraming, IncomingFrames,
    ::testing::Values(
        Preamble{"KeepAlive", [](const Bytes&) { return kKeepAlive; }},
        Preamble{"TwoKeepAlives",
                 [](const Bytes&) {
                     return concat({kKeepAlive, kKeepAlive});
                 }},
        Preamble{"ThreeGarbageBytes",
                 [](const Bytes&) {
                     return Bytes{0x01, 0x02, 0x03};
                 }},
        // A length that needs more than 16 bits: out of phase, scanned past.
        Preamble{"OutOfPhaseFrame",
                 [](const Bytes&) {
                     Bytes b = {0x00, 0x01, 0x00, 0x10};
                     for (int i = 0; i < 40; ++i) b.push_back(static_cast<std::uint8_t>(0x20 + i));
                     return b;
                 }},
        Preamble{"AnswerWithUnknownMid", [](const Bytes& r) { return frame(echoReply(r, Bytes(40, 'x'), 777)); }},
        // The answer to a request that went out without waiting (multiplex identifier 0).
        Preamble{"AnswerWithMidZero", [](const Bytes& r) { return frame(echoReply(r, str("logoff"), 0)); }},
        Preamble{"AllOfThem",
                 [](const Bytes& r) {
                     return concat({kKeepAlive, Bytes{7, 7, 7}, frame(echoReply(r, str("late"), 5)), kKeepAlive,
                                    frame(echoReply(r, str("zero"), 0))});
                 }}),
    [](const ::testing::TestParamInfo<Preamble>& i) { return std::string(i.param.name); });

struct SizeCase {
    int size;
    bool accepted;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size; }

class PayloadSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PayloadSizes, AreCheckedAgainstTheReceiveBuffer) {
    const SizeCase c = GetParam();
    Server server([&](Peer& p, int) {
        auto m = p.readMessage();
        if (!m) return;
        if (c.accepted) {
            // Header, word count 0, byte count: the rest is data.
            p.sendMessage(reply(*m, {}, Bytes(static_cast<std::size_t>(c.size - 35), 'd')));
        } else {
            Bytes header = reply(*m, {}, {});
            header.resize(32);
            p.send(concat(
                {Bytes{0, 0, static_cast<std::uint8_t>(c.size >> 8), static_cast<std::uint8_t>(c.size)}, header}));
        }
        p.waitClosed();
    });
    platform::log::Capture log;
    auto t = LoopTransport::make(server.port());
    t->rcv_buf_size = 60416;
    t->connect(0);
    auto req = echo("x");
    auto resp = echo();
    const std::string failure = failureOf([&] { t->sendrecv(*req, resp.get()); });
    if (c.accepted) {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(resp->seenBytes.size(), static_cast<std::size_t>(c.size - 35));
        EXPECT_NE(t->connection(), nullptr);
    } else {
        const std::string expected = "cls.io.IOException: Invalid payload size: " + std::to_string(c.size);
        EXPECT_EQ(failure, expected);
        EXPECT_EQ(log.count("Exception in sendrecv: " + expected), 1u);
        // The connection is dropped.
        EXPECT_EQ(t->connection(), nullptr);
        EXPECT_EQ(t->getState(), 0);
        EXPECT_TRUE(server.waitFinished(1));
    }
}

INSTANTIATE_TEST_SUITE_P(SmbFraming, PayloadSizes,
                         ::testing::Values(SizeCase{32, false}, SizeCase{60412, true}, SizeCase{60413, false},
                                           SizeCase{65535, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) {
                             return std::to_string(i.param.size) + (i.param.accepted ? "_accepted" : "_refused");
                         });

// ---- READ_ANDX

struct ReadCase {
    const char* name;
    int dataOffset;
    std::uint32_t status;
    bool placed;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadAndXData : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAndXData, GoesToTheCallersArrayFromItsOffset) {
    const ReadCase c = GetParam();
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    Server server([&](Peer& p, int) {
        auto m = p.readMessage();
        if (!m) return;
        if (c.status == 0xC0000022u) {
            p.sendMessage(reply(*m, {}, {}, c.status));
        } else {
            p.sendMessage(readAndXReply(*m, data, c.dataOffset, c.status));
        }
        p.waitClosed();
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    std::vector<std::uint8_t> dest(32, 0xEE);
    smbtest::PlainMessage req(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX, Bytes(24, 0), {});
    ReadAndXAnswer resp(dest, 4);
    ASSERT_EQ(failureOf([&] { t->sendrecv(req, &resp); }), "");
    std::vector<std::uint8_t> expected(32, 0xEE);
    if (c.placed) std::copy(data.begin(), data.end(), expected.begin() + 4);
    EXPECT_EQ(dest, expected);
    EXPECT_EQ(static_cast<std::uint32_t>(resp.errorCode), c.status);
}

INSTANTIATE_TEST_SUITE_P(SmbFraming, ReadAndXData,
                         ::testing::Values(ReadCase{"Offset59NoPad", 59, 0, true},
                                           ReadCase{"Offset60OnePad", 60, 0, true},
                                           ReadCase{"Offset63FourPad", 63, 0, true},
                                           ReadCase{"BufferOverflowStatus", 60, 0x80000005u, true},
                                           ReadCase{"AccessDenied", 60, 0xC0000022u, false}),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// ---- malformed frames: each an I/O failure that drops the connection, nothing delivered

struct Malformed {
    const char* name;
    bool readAndX;
    std::function<Bytes(const Bytes& request)> bytes;  // sent raw; the script ends after it
    std::string failure;                               // the start of the failure's text
};

void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

class MalformedFrames : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedFrames, FailTheExchangeAndDropTheConnection) {
    const Malformed c = GetParam();
    Server server([&](Peer& p, int) {
        auto m = p.readMessage();
        if (!m) return;
        p.send(c.bytes(*m));
        if (c.name != std::string("TruncatedBody")) p.waitClosed();
    });
    platform::log::Capture log;
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    std::vector<std::uint8_t> dest(16, 0xEE);
    smbtest::PlainMessage req(
        c.readAndX ? rivorido::ServerMessageBlock::SMB_COM_READ_ANDX : rivorido::ServerMessageBlock::SMB_COM_ECHO,
        Bytes{1, 0}, {});
    ReadAndXAnswer readResp(dest, 8);
    auto echoResp = echo();
    rivorido::ServerMessageBlock* resp =
        c.readAndX ? static_cast<rivorido::ServerMessageBlock*>(&readResp) : echoResp.get();
    const std::string failure = failureOf([&] { t->sendrecv(req, resp); });
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
    EXPECT_EQ(log.count("Exception in sendrecv: " + failure), 1u);
    EXPECT_FALSE(resp->isReceived.load());
    EXPECT_EQ(dest, std::vector<std::uint8_t>(16, 0xEE));
    EXPECT_EQ(t->connection(), nullptr);
    EXPECT_EQ(t->getState(), 0);
    EXPECT_TRUE(server.waitFinished(1));
}

INSTANTIATE_TEST_SUITE_P(
    SmbFraming, MalformedFrames,
    ::testing::Values(Malformed{"TruncatedBody", false,
                                [](const Bytes& r) {
                                    Bytes m = echoReply(r, Bytes(60, 'z'));
                                    Bytes f = frame(m);
                                    f.resize(4 + 32 + 10);
                                    return f;
                                },
                                "cls.io.IOException: end of stream after 10 of "},
                      Malformed{"ByteCountPastTheFrame", false,
                                [](const Bytes& r) {
                                    Bytes m = echoReply(r, Bytes(10, 'z'));
                                    m[35] = 50;  // byte count low byte
                                    return frame(m);
                                },
                                "cls.io.IOException: Malformed SMB message: bytes of 50 bytes"},
                      Malformed{"WordCountPastTheFrame", false,
                                [](const Bytes& r) {
                                    Bytes m = echoReply(r, {});
                                    m[32] = 200;
                                    return frame(m);
                                },
                                "cls.io.IOException: Malformed SMB message: parameter words"},
                      Malformed{"ReadDataInsideTheWords", true,
                                [](const Bytes& r) {
                                    Bytes m = readAndXReply(r, Bytes(8, 9), 59);
                                    m[32 + 1 + 12] = 40;  // data offset: inside the parameter words
                                    return frame(m);
                                },
                                "cls.io.IOException: Invalid READ_ANDX data: 8 bytes at offset 40"},
                      Malformed{"ReadDataPastTheFrame", true,
                                [](const Bytes& r) { return frame(readAndXReply(r, Bytes(4, 9), 60, 0, 100)); },
                                "cls.io.IOException: Invalid READ_ANDX data: 100 bytes at offset 60"},
                      Malformed{"ReadDataBeyondTheRoom", true,
                                [](const Bytes& r) { return frame(readAndXReply(r, Bytes(9, 9), 60)); },
                                "cls.io.IOException: Invalid READ_ANDX data: 9 bytes for room of 8"}),
    [](const ::testing::TestParamInfo<Malformed>& i) { return std::string(i.param.name); });

TEST(SmbFraming, MultiplexIdentifiersWrapAfter31999) {
    std::vector<int> mids;
    Server server([&](Peer& p, int) {
        while (auto m = p.readMessage()) {
            mids.push_back(midOf(*m));
            p.sendMessage(echoReply(*m, bytesOf(*m)));
        }
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    t->mid = 31997;
    std::vector<int> answered;
    for (int i = 0; i < 4; ++i) {
        auto req = echo("n" + std::to_string(i));
        auto resp = echo();
        t->sendrecv(*req, resp.get());
        EXPECT_EQ(text(resp->seenBytes), "n" + std::to_string(i));
        answered.push_back(resp->mid);
    }
    t->closeConnection();
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_EQ(mids, (std::vector<int>{31998, 31999, 1, 2}));
    EXPECT_EQ(answered, mids);
}

TEST(SmbFraming, SkippedMessagesOfEveryLengthKeepTheStreamInStep) {
    // A late answer of each size is dropped in full before the awaited one.
    Server server([&](Peer& p, int) {
        while (auto m = p.readMessage()) {
            const int n = static_cast<int>(bytesOf(*m).size());
            p.sendMessage(echoReply(*m, Bytes(static_cast<std::size_t>(n * 97), 's'), midOf(*m) + 1000));
            p.sendMessage(echoReply(*m, bytesOf(*m)));
        }
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    for (int n = 1; n <= 600; n += 149) {
        auto req = echo(std::string(static_cast<std::size_t>(n), 'a'));
        auto resp = echo();
        t->sendrecv(*req, resp.get());
        EXPECT_EQ(resp->seenBytes.size(), static_cast<std::size_t>(n));
    }
}

TEST(SmbFraming, SecretsAreNeverDumpedAndHeadersAreTraced) {
    auto sink = std::make_shared<cls::io::ByteArrayOutputStream>();
    rivorido::util::LogStream::setInstance(std::make_shared<cls::io::PrintStream>(sink));
    rivorido::util::LogStream::setLevel(6);
    Server server([&](Peer& p, int) {
        while (auto m = p.readMessage()) {
            if (commandOf(*m) == 0x2B) p.sendMessage(echoReply(*m, str("ANSWER42")));
        }
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    smbtest::PlainMessage setup(rivorido::ServerMessageBlock::SMB_COM_SESSION_SETUP_ANDX, {}, str("PASSWORD"));
    smbtest::PlainMessage tree(rivorido::ServerMessageBlock::SMB_COM_TREE_CONNECT_ANDX, {}, str("SHAREPWD"));
    t->doSend0(setup);
    t->doSend0(tree);
    auto req = echo("VISIBLE1");
    auto resp = echo();
    t->sendrecv(*req, resp.get());
    rivorido::util::LogStream::setLevel(0);
    const std::string out = sink->toString();
    EXPECT_EQ(out.find("PASSWORD"), std::string::npos) << out;
    EXPECT_EQ(out.find("SHAREPWD"), std::string::npos) << out;
    EXPECT_NE(out.find("VISIBLE1"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER42"), std::string::npos) << out;
    EXPECT_NE(out.find("New data read: LoopTransport[127.0.0.1:" + std::to_string(server.port()) + "]"),
              std::string::npos);
    EXPECT_NE(out.find("command=SMB_COM_SESSION_SETUP_ANDX"), std::string::npos);
}

}  // namespace
