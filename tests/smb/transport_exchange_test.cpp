// The exchange of the SMB1 transport against a scripted server on 127.0.0.1: time-outs, late
// answers, the end of the stream, a failing reader while the caller holds the monitor, bounded
// writes, fragmented transactions, several callers on one transport and several requests in
// flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketExceptions.hpp"
#include "platform/cls/Monitor.hpp"
#include "platform/log/Log.hpp"
#include "smb/wire/BufferCache.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"
#include "tests/smb/smb_fixture_server.hpp"
#include "tests/smb/transport_helpers.hpp"

namespace {

using namespace smbfixture;
using rivorido::CifsFile;

template <class P>
bool eventually(P&& predicate, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(SmbExchange, SocketReadTimeOutKeepsTheConnectionAndTheLateAnswerIsSkipped) {
    Server server([&](Peer& p, int) {
        auto first = p.readMessage();
        auto second = first ? p.readMessage() : std::nullopt;  // sent once the first gave up
        if (!second) return;
        p.sendMessage(echoReply(*first, str("late")));
        p.sendMessage(echoReply(*second, str("second")));
        p.waitClosed();
    });
    platform::log::Capture log;
    CifsFile::setResponseTimeout(10000);
    auto t = LoopTransport::make(server.port());
    t->socketTimeout = 600;  // reads wait 500 ms, well inside the caller's wait
    t->connect(0);
    const auto before = t->connection();

    auto req1 = echo("one");
    auto resp1 = echo();
    EXPECT_EQ(failureOf([&] { t->sendrecv(*req1, resp1.get()); }), "brivex.net.SocketTimeoutException: Read timed out");
    EXPECT_EQ(log.count("Exception in sendrecv: brivex.net.SocketTimeoutException: Read timed out"), 1u);
    EXPECT_EQ(t->connection(), before);
    EXPECT_EQ(t->getState(), 3);

    auto req2 = echo("two");
    auto resp2 = echo();
    ASSERT_EQ(failureOf([&] { t->sendrecv(*req2, resp2.get()); }), "");
    EXPECT_EQ(text(resp2->seenBytes), "second");
    EXPECT_TRUE(resp1->seenBytes.empty());
    EXPECT_FALSE(resp1->isReceived.load());
    EXPECT_EQ(server.accepted(), 1);
}

// The caller's own wait ends first while its task still reads: the late answer is read off
// the wire by that task and dropped; it never reaches the caller's response or buffer.
TEST(SmbExchange, AnAnswerAfterTheCallerGaveUpNeverReachesItsObjects) {
    Latch gaveUp;
    Server server([&](Peer& p, int) {
        auto first = p.readMessage();
        if (!first || !gaveUp.wait()) return;
        p.sendMessage(readAndXReply(*first, Bytes(8, 0x11), 60));
        auto second = p.readMessage();
        if (!second) return;
        p.sendMessage(echoReply(*second, str("after")));
        p.waitClosed();
    });
    platform::log::Capture log;
    auto t = LoopTransport::make(server.port());
    t->socketTimeout = 0;  // reads without limit: only the caller's wait ends the first exchange
    t->connect(0);

    CifsFile::setResponseTimeout(500);
    std::vector<std::uint8_t> dest(24, 0xEE);
    smbtest::PlainMessage read(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX, Bytes(24, 0), {});
    auto resp1 = std::make_unique<ReadAndXAnswer>(dest, 4);
    const std::string failure = failureOf([&] { t->sendrecv(read, resp1.get()); });
    EXPECT_EQ(failure, "rivorido.CifsTimeOutException: sendrecv Read Timeout");
    EXPECT_EQ(log.count("End sendrecv Timeout: LoopTransport[127.0.0.1:" + std::to_string(server.port()) + "]"), 1u);
    EXPECT_FALSE(t->hasOutstanding());
    // The caller may drop its response at once.
    resp1.reset();
    gaveUp.open();

    CifsFile::setResponseTimeout(10000);
    auto req2 = echo("two");
    auto resp2 = echo();
    ASSERT_EQ(failureOf([&] { t->sendrecv(*req2, resp2.get()); }), "");
    EXPECT_EQ(text(resp2->seenBytes), "after");
    EXPECT_EQ(dest, std::vector<std::uint8_t>(24, 0xEE));
    EXPECT_EQ(t->connection() != nullptr, true);
    EXPECT_EQ(server.accepted(), 1);
}

// Nothing more can come over a connection whose stream ended: it is abandoned at once, and the
// caller resets the sessions before it gets the failure.
TEST(SmbExchange, EndOfStreamFailsTheRequestAndAbandonsTheConnection) {
    Server server([&](Peer& p, int index) {
        if (index == 0) {
            p.readMessage();
            return;
        }
        while (auto m = p.readMessage()) p.sendMessage(echoReply(*m, bytesOf(*m)));
    });
    platform::log::Capture log;
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    auto req = echo("x");
    auto resp = echo();
    EXPECT_EQ(failureOf([&] { t->sendrecv(*req, resp.get()); }), "cls.io.IOException: end of stream");
    EXPECT_EQ(t->getState(), 0);
    EXPECT_EQ(t->connection(), nullptr);
    EXPECT_FALSE(t->isResetPending());
    EXPECT_EQ(t->resets.load(), 1);
    EXPECT_FALSE(log.contains("Exception in sendrecv"));

    t->connect(0);
    auto again = echo("again");
    ASSERT_EQ(failureOf([&] { t->sendrecv(*again, resp.get()); }), "");
    EXPECT_EQ(text(resp->seenBytes), "again");
    EXPECT_EQ(server.accepted(), 2);
}

// A reader that fails while its caller holds the transport's monitor must not wait for that
// monitor: the caller gets the failure (not a time-out), and the sessions are reset by the
// caller before it returns.
TEST(SmbExchange, AFailingReaderClosesItsConnectionWithoutTheMonitor) {
    Server server([&](Peer& p, int index) {
        while (auto m = p.readMessage()) {
            if (index == 0) {
                Bytes header = echoReply(*m, {});
                header.resize(32);
                p.send(concat({Bytes{0, 0, 0, 32}, header}));
            } else {
                p.sendMessage(echoReply(*m, bytesOf(*m)));
            }
        }
    });
    platform::log::Capture log;
    CifsFile::setResponseTimeout(20000);
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    std::string failure;
    {
        cls::Synchronized hold(t->monitor());
        auto req = echo("x");
        auto resp = echo();
        failure = failureOf([&] { t->sendrecv(*req, resp.get()); });
        EXPECT_EQ(t->resets.load(), 1);
    }
    EXPECT_EQ(failure, "cls.io.IOException: Invalid payload size: 32");
    EXPECT_EQ(log.count("Exception in sendrecv: cls.io.IOException: Invalid payload size: 32"), 1u);
    EXPECT_TRUE(t->resetHeldMonitor.load());
    EXPECT_EQ(t->aborted.load(), 1);
    EXPECT_FALSE(t->isResetPending());
    EXPECT_EQ(t->connection(), nullptr);
    EXPECT_EQ(t->getState(), 0);
    EXPECT_EQ(t->disconnects.load(), 0);

    t->connect(0);
    auto req = echo("again");
    auto resp = echo();
    ASSERT_EQ(failureOf([&] { t->sendrecv(*req, resp.get()); }), "");
    EXPECT_EQ(text(resp->seenBytes), "again");
    EXPECT_EQ(t->connects.load(), 2);
    EXPECT_EQ(t->resets.load(), 1);
    EXPECT_EQ(server.accepted(), 2);
}

// Nobody reads a connection between requests: a reset that comes after its caller gave up is
// met by the next request, which abandons the connection and resets the sessions; the one
// after that reconnects.
TEST(SmbExchange, AResetAfterTheCallerGaveUpIsMetByTheNextRequest) {
    Latch gaveUp, wasReset;
    Server server([&](Peer& p, int index) {
        if (index == 0) {
            auto m = p.readMessage();
            if (!m || !gaveUp.wait()) return;
            p.reset();
            wasReset.open();
            return;
        }
        while (auto m = p.readMessage()) p.sendMessage(echoReply(*m, bytesOf(*m)));
    });
    platform::log::Capture log;
    auto t = LoopTransport::make(server.port());
    t->socketTimeout = 0;
    t->connect(0);
    CifsFile::setResponseTimeout(400);
    auto req1 = echo("x");
    auto resp1 = echo();
    EXPECT_EQ(failureOf([&] { t->sendrecv(*req1, resp1.get()); }),
              "rivorido.CifsTimeOutException: sendrecv Read Timeout");
    EXPECT_EQ(t->getState(), 3);  // nothing of an answer had come: the stream is in step
    gaveUp.open();
    ASSERT_TRUE(wasReset.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reset crosses loopback

    CifsFile::setResponseTimeout(10000);
    auto req2 = echo("y");
    const std::string failure = failureOf([&] { t->sendrecv(*req2, resp1.get()); });
    EXPECT_NE(failure.find("Connection reset"), std::string::npos) << failure;
    EXPECT_EQ(log.count("Exception in sendrecv: " + failure), 1u);
    EXPECT_EQ(t->connection(), nullptr);
    EXPECT_EQ(t->resets.load(), 1);

    t->connect(0);
    EXPECT_EQ(t->connects.load(), 2);
    auto req3 = echo("next");
    auto resp3 = echo();
    ASSERT_EQ(failureOf([&] { t->sendrecv(*req3, resp3.get()); }), "");
    EXPECT_EQ(text(resp3->seenBytes), "next");
}

// A peer that stops reading cannot hold a write (and the connection's write lock) for longer
// than the response time-out.
TEST(SmbExchange, AWriteToAPeerThatStopsReadingTimesOut) {
    Server server([&](Peer& p, int) { p.pause(60000); }, 4096);
    CifsFile::setResponseTimeout(500);
    auto t = LoopTransport::make(server.port());
    t->sendBuffer = 4096;
    t->connect(0);
    auto big = echo(std::string(60000, 'w'));
    EXPECT_EQ(failureOf([&] { t->doSend0(*big); }), "brivex.net.SocketTimeoutException: Write timed out");
    EXPECT_EQ(t->connection(), nullptr);
    EXPECT_TRUE(t->isResetPending());
    // With the connection gone the next send fails at once.
    EXPECT_EQ(failureOf([&] { t->doSend0(*big); }), "brivex.net.SocketException: Socket is closed");
}

// ---- fragmented transactions

class TestTrans2 : public rivorido::CifsCmdTransaction {
public:
    TestTrans2(smbfixture::Bytes params, smbfixture::Bytes data) : params_(std::move(params)), data_(std::move(data)) {
        command = SMB_COM_TRANSACTION2;
        subCommand = 0x55;
    }
    int writeSetupWireFormat(Bytes dst, int i) override {
        dst[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(subCommand);
        dst[static_cast<std::size_t>(i) + 1] = 0;
        return 2;
    }
    int writeParametersWireFormat(Bytes dst, int i) override { return put(params_, dst, i); }
    int writeDataWireFormat(Bytes dst, int i) override { return put(data_, dst, i); }

private:
    static int put(const smbfixture::Bytes& v, Bytes dst, int i) {
        std::copy(v.begin(), v.end(), dst.begin() + i);
        return static_cast<int>(v.size());
    }
    smbfixture::Bytes params_, data_;
};

class TestTrans2Response : public rivorido::CifsCmdTransactionResponse {
public:
    int readParametersWireFormat(CBytes b, int i, int len) override {
        params.assign(b.begin() + i, b.begin() + i + len);
        return len;
    }
    int readDataWireFormat(CBytes b, int i, int len) override {
        data.assign(b.begin() + i, b.begin() + i + len);
        return len;
    }
    smbfixture::Bytes params, data;
};

int word(const Bytes& m, int n) {
    return m[static_cast<std::size_t>(33 + 2 * n)] | (m[static_cast<std::size_t>(34 + 2 * n)] << 8);
}

// One TRANSACTION2 response message carrying a part of each block.
Bytes transFragment(const Bytes& request, int totalP, int totalD, const Bytes& p, int pDisp, const Bytes& d,
                    int dDisp) {
    smbtest::Frame f(0x32, 0, 0x98, 0xC803, 0, 0, 0, midOf(request));
    const int pOff = 56;  // header 32, word count, 10 words, byte count, 1 pad
    const int dOff = pOff + static_cast<int>(p.size()) + (static_cast<int>(p.size()) % 2);
    f.u8(10).u16(totalP).u16(totalD).u16(0).u16(static_cast<int>(p.size())).u16(pOff).u16(pDisp);
    f.u16(static_cast<int>(d.size())).u16(dOff).u16(dDisp).u8(0).u8(0);
    const int bytes = dOff + static_cast<int>(d.size()) - 55;
    f.u16(bytes).u8(0).raw(p);
    if (p.size() % 2) f.u8(0);
    f.raw(d);
    return f.b;
}

TEST(SmbExchange, AFragmentedTransactionSendsEveryFragmentAndCollectsEveryAnswer) {
    Bytes params(10), data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < params.size(); ++i) params[i] = static_cast<std::uint8_t>(0xA0 + i);
    Bytes gotParams, gotData;
    std::vector<int> commands;
    Server server([&](Peer& p, int) {
        auto primary = p.readMessage();
        if (!primary) return;
        commands.push_back(commandOf(*primary));
        auto take = [&](const Bytes& m, int pc, int po, int pd, int dc, int dOff, int dd) {
            gotParams.resize(static_cast<std::size_t>(std::max<int>(gotParams.size(), pd + pc)));
            std::copy_n(m.begin() + po, pc, gotParams.begin() + pd);
            gotData.resize(static_cast<std::size_t>(std::max<int>(gotData.size(), dd + dc)));
            std::copy_n(m.begin() + dOff, dc, gotData.begin() + dd);
        };
        take(*primary, word(*primary, 9), word(*primary, 10), 0, word(*primary, 11), word(*primary, 12), 0);
        p.sendMessage(reply(*primary, {}, {}));  // the interim answer
        while (static_cast<int>(gotData.size()) < word(*primary, 1) ||
               static_cast<int>(gotParams.size()) < word(*primary, 0)) {
            auto s = p.readMessage();
            if (!s) return;
            commands.push_back(commandOf(*s));
            take(*s, word(*s, 2), word(*s, 3), word(*s, 4), word(*s, 5), word(*s, 6), word(*s, 7));
        }
        const Bytes rp = {9, 8, 7};
        Bytes rd(150);
        for (std::size_t i = 0; i < rd.size(); ++i) rd[i] = static_cast<std::uint8_t>(255 - i);
        p.sendMessage(transFragment(*primary, 3, 150, rp, 0, Bytes(rd.begin(), rd.begin() + 100), 0));
        p.send(kKeepAlive);
        p.sendMessage(transFragment(*primary, 3, 150, {}, 3, Bytes(rd.begin() + 100, rd.end()), 100));
        p.waitClosed();
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);

    TestTrans2 req(params, data);
    TestTrans2Response resp;
    req.maxBufferSize = 200;
    resp.reset();
    rivorido::BufferCache::getBuffers(req, resp);
    req.nextElement();
    ASSERT_TRUE(req.hasMoreElements());
    rivorido::CifsComBlankResponse interim;
    t->sendrecv(req, &interim);
    EXPECT_EQ(interim.errorCode, 0);
    req.nextElement();
    {
        cls::Synchronized hold(t->monitor());
        resp.received = false;
        resp.isReceived = false;
        auto entry = t->enterResponse(req, &resp);
        ASSERT_EQ(failureOf([&] { t->sendMultipleFragments(req, &resp); }), "");
        t->removeResponse(entry);
    }
    rivorido::BufferCache::releaseBuffer(std::move(req.txn_buf));
    rivorido::BufferCache::releaseBuffer(std::move(resp.txn_buf));

    EXPECT_EQ(gotParams, params);
    EXPECT_EQ(gotData, data);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands.front(), 0x32);
    for (std::size_t i = 1; i < commands.size(); ++i) EXPECT_EQ(commands[i], 0x33);
    EXPECT_EQ(resp.params, (Bytes{9, 8, 7}));
    ASSERT_EQ(resp.data.size(), 150u);
    EXPECT_EQ(resp.data[0], 255);
    EXPECT_EQ(resp.data[149], 255 - 149);
    EXPECT_TRUE(resp.isReceived.load());
    EXPECT_FALSE(t->hasOutstanding());
}

TEST(SmbExchange, FragmentsNotAllAnsweredInTimeFailTheirOwnWay) {
    Server server([&](Peer& p, int) {
        auto m = p.readMessage();
        if (!m) return;
        p.sendMessage(transFragment(*m, 0, 20, {}, 0, Bytes(10, 1), 0));  // half of the answer
        p.waitClosed(20000);
    });
    platform::log::Capture log;
    auto t = LoopTransport::make(server.port());
    t->socketTimeout = 0;
    t->connect(0);
    CifsFile::setResponseTimeout(500);
    TestTrans2 req({}, Bytes(4, 2));
    TestTrans2Response resp;
    req.maxBufferSize = 4000;
    resp.reset();
    rivorido::BufferCache::getBuffers(req, resp);
    req.nextElement();
    ASSERT_FALSE(req.hasMoreElements());
    t->makeKey(req);
    EXPECT_EQ(failureOf([&] { t->sendMultipleFragments(req, &resp); }),
              "rivorido.CifsTimeOutException: MultipleFragments Read Timeout");
    EXPECT_EQ(log.count("End sendrecv Timeout: LoopTransport[127.0.0.1:" + std::to_string(server.port()) + "]"), 1u);
    EXPECT_FALSE(t->hasOutstanding());
    t->closeConnection();
    ASSERT_TRUE(waitSoleOwner(t));
}

// Callers serialised by the monitor, as sessions and trees are; the server answers after
// random short pauses and sends stray answers in between. Every answer matches its request.
TEST(SmbExchange, ManyCallersOnOneTransportEachGetTheirOwnAnswer) {
    Server server([&](Peer& p, int) {
        std::mt19937 rng(11);
        while (auto m = p.readMessage()) {
            if (rng() % 4 == 0) p.sendMessage(echoReply(*m, str("stray"), 0));
            if (rng() % 3 == 0) p.pause(static_cast<int>(rng() % 3));
            p.sendMessage(echoReply(*m, bytesOf(*m)));
        }
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    EXPECT_EQ(echoesFromThreads(*t, 4, 50, true), 200);
}

}  // namespace
