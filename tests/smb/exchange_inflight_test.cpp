// Several requests in flight on one SMB1 connection, driven by their callers: answers in any
// order, READ_ANDX data straight into each caller's array, the limit of outstanding requests,
// threads sharing a transport, and the faults of one server kept away from the others (a
// server that stalls or drips inside a message costs only its own connection).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/Log.hpp"
#include "smb/conn/Pending.hpp"
#include "smb/file/CifsFile.hpp"
#include "tests/smb/smb_fixture_server.hpp"
#include "tests/smb/transport_helpers.hpp"

namespace {

using namespace smbfixture;
using rivorido::CifsFile;
using Clock = std::chrono::steady_clock;

// Whether the client sent more within `ms` (the peer's own wait polls in longer steps).
bool moreWithin(Peer& p, int ms) {
    pollfd f{p.fd(), POLLIN, 0};
    return ::poll(&f, 1, ms) > 0;
}

// Reads what the client has sent: the first message within 10 s, then whatever follows within
// `moreMs`; false once the client has gone or sent nothing.
bool readOutstanding(Peer& p, std::vector<Bytes>& queued, int moreMs) {
    while (queued.empty() ? p.waitReadable(10000) : moreWithin(p, moreMs)) {
        auto m = p.readMessage();
        if (!m) return false;
        queued.push_back(*m);
    }
    return !queued.empty();
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A transport that lets at most `limit` requests be outstanding.
class LimitedTransport : public LoopTransport {
public:
    using LoopTransport::LoopTransport;
    int maxInFlight() const override { return limit; }
    int limit = 2;
};

// The server reads `n` requests before it answers any, then answers them last first; the
// READ_ANDX ones with data that tells them apart.
TEST(SmbInFlight, AnswersInReverseOrderReachTheirOwnCallers) {
    constexpr int kEchoes = 5;
    constexpr int kReads = 3;
    constexpr int kData = 40000;  // far more than the reader buffers ahead
    Server server([&](Peer& p, int) {
        std::vector<Bytes> requests;
        for (int i = 0; i < kEchoes + kReads; ++i) {
            auto m = p.readMessage();
            if (!m) return;
            requests.push_back(*m);
        }
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (commandOf(*it) == rivorido::ServerMessageBlock::SMB_COM_READ_ANDX) {
                Bytes data(kData, static_cast<std::uint8_t>(midOf(*it)));
                p.sendMessage(readAndXReply(*it, data, 60));
            } else {
                p.sendMessage(echoReply(*it, bytesOf(*it)));
            }
        }
        p.waitClosed();
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);

    std::vector<std::shared_ptr<smbtest::PlainMessage>> echoRequests, echoAnswers;
    std::vector<std::unique_ptr<smbtest::PlainMessage>> readRequests;
    std::vector<std::vector<std::uint8_t>> arrays(kReads, std::vector<std::uint8_t>(kData + 8, 0xEE));
    std::vector<std::unique_ptr<ReadAndXAnswer>> readAnswers;
    std::vector<rivorido::util::Pending> pending;
    for (int i = 0; i < kEchoes; ++i) {
        echoRequests.push_back(echo("echo " + std::to_string(i)));
        echoAnswers.push_back(echo());
        pending.push_back(t->submit(*echoRequests.back(), echoAnswers.back().get()));
    }
    for (int i = 0; i < kReads; ++i) {
        readRequests.push_back(std::make_unique<smbtest::PlainMessage>(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX,
                                                                      Bytes(24, 0), Bytes{}));
        readAnswers.push_back(std::make_unique<ReadAndXAnswer>(arrays[static_cast<std::size_t>(i)], 4));
        pending.push_back(t->submit(*readRequests.back(), readAnswers.back().get()));
    }
    for (auto& p : pending) ASSERT_EQ(failureOf([&] { t->await(p); }), "");
    for (int i = 0; i < kEchoes; ++i) EXPECT_EQ(text(echoAnswers[static_cast<std::size_t>(i)]->seenBytes), "echo " + std::to_string(i));
    for (int i = 0; i < kReads; ++i) {
        const auto& a = arrays[static_cast<std::size_t>(i)];
        const auto mid = static_cast<std::uint8_t>(readRequests[static_cast<std::size_t>(i)]->mid);
        EXPECT_EQ(readAnswers[static_cast<std::size_t>(i)]->dataLength, kData);
        EXPECT_EQ(std::count(a.begin() + 4, a.begin() + 4 + kData, mid), kData) << "read " << i;
        EXPECT_EQ(std::count(a.begin(), a.begin() + 4, 0xEE), 4);
        EXPECT_EQ(std::count(a.begin() + 4 + kData, a.end(), 0xEE), 4);
    }
    EXPECT_FALSE(t->hasOutstanding());
}

// A handle dropped before its answer came gives the request up: the answer is read and
// dropped, never written into the response or its array.
TEST(SmbInFlight, ADroppedHandleNeverSeesItsAnswer) {
    Server server([&](Peer& p, int) {
        auto read = p.readMessage();
        auto second = read ? p.readMessage() : std::nullopt;
        if (!second) return;
        p.sendMessage(readAndXReply(*read, Bytes(3000, 0x11), 60));
        p.sendMessage(echoReply(*second, str("kept")));
        p.waitClosed();
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    std::vector<std::uint8_t> dest(3000, 0xEE);
    smbtest::PlainMessage read(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX, Bytes(24, 0), {});
    ReadAndXAnswer answer(dest, 0);
    auto dropped = t->submit(read, &answer);
    auto req = echo("x");
    auto resp = echo();
    auto kept = t->submit(*req, resp.get());
    dropped.reset();
    EXPECT_FALSE(dropped);
    ASSERT_EQ(failureOf([&] { t->await(kept); }), "");
    EXPECT_EQ(text(resp->seenBytes), "kept");
    EXPECT_EQ(dest, std::vector<std::uint8_t>(3000, 0xEE));
    EXPECT_FALSE(answer.isReceived.load());
}

// A server may answer a request long after its caller gave up. Until that answer has come,
// the request's multiplex identifier is not handed out again, not even once the identifiers
// have gone all the way round: a later READ_ANDX must not take the late answer (another read's
// data) for its own.
TEST(SmbInFlight, AGivenUpRequestsIdentifierIsNotReusedBeforeItsAnswerCame) {
    constexpr int kData = 3000;
    Server server([&](Peer& p, int) {
        auto held = p.readMessage();  // answered only once the next read comes
        if (!held) return;
        while (auto m = p.readMessage()) {
            if (commandOf(*m) != rivorido::ServerMessageBlock::SMB_COM_READ_ANDX) {
                p.sendMessage(echoReply(*m, bytesOf(*m)));
                continue;
            }
            p.sendMessage(readAndXReply(*held, Bytes(kData, 0xAA), 60));
            p.sendMessage(readAndXReply(*m, Bytes(kData, 0xBB), 60));
        }
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    std::vector<std::uint8_t> first(kData, 0xEE), second(kData, 0xEE);
    smbtest::PlainMessage read1(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX, Bytes(24, 0), {});
    ReadAndXAnswer answer1(first, 0);
    t->submit(read1, &answer1).reset();  // given up at once
    const int givenUp = read1.mid;

    // Most of the way round at once, the rest with ECHOs, until the next identifier handed
    // out would be the given-up one.
    t->mid.store(rivorido::CifsTransportHooks::MAX_MID - 40);
    auto req = echo("e");
    auto resp = echo();
    while (t->mid.load() != rivorido::CifsTransportHooks::MAX_MID) {
        ASSERT_EQ(failureOf([&] { t->sendrecv(*req, resp.get()); }), "");
    }

    smbtest::PlainMessage read2(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX, Bytes(24, 0), {});
    ReadAndXAnswer answer2(second, 0);
    auto p2 = t->submit(read2, &answer2);
    EXPECT_NE(read2.mid, givenUp);
    ASSERT_EQ(failureOf([&] { t->await(p2); }), "");
    EXPECT_EQ(answer2.dataLength, kData);
    EXPECT_EQ(second, std::vector<std::uint8_t>(kData, 0xBB)) << "the late answer of the given-up read was taken";
    EXPECT_EQ(first, std::vector<std::uint8_t>(kData, 0xEE));
    EXPECT_FALSE(answer1.isReceived.load());

    // The late answer has come: the identifier is free again.
    smbtest::PlainMessage probe;
    probe.mid = givenUp;
    EXPECT_FALSE(t->isKeyTaken(probe));

    // The late answer has come: the identifier is free again.

}

// An answer under a request's multiplex identifier but with another command (a confused or
// hostile server) is read and dropped; the request still gets its own answer.
TEST(SmbInFlight, AnAnswerWithAnotherCommandIsNotTakenForTheRequests) {
    constexpr int kData = 2000;
    Server server([&](Peer& p, int) {
        auto read = p.readMessage();
        if (!read) return;
        Bytes asEcho = *read;
        asEcho[4] = rivorido::ServerMessageBlock::SMB_COM_ECHO;
        p.sendMessage(echoReply(asEcho, str("not a read")));
        p.sendMessage(readAndXReply(*read, Bytes(kData, 0x5C), 60));
        p.waitClosed();
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    std::vector<std::uint8_t> dest(kData, 0xEE);
    smbtest::PlainMessage read(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX, Bytes(24, 0), {});
    ReadAndXAnswer answer(dest, 0);
    ASSERT_EQ(failureOf([&] { t->sendrecv(read, &answer); }), "");
    EXPECT_EQ(answer.dataLength, kData);
    EXPECT_EQ(dest, std::vector<std::uint8_t>(kData, 0x5C));
    EXPECT_FALSE(t->hasOutstanding());
}

// With the limit reached, submit reads answers itself until there is room; the server never
// sees more outstanding requests than the limit.
TEST(SmbInFlight, SubmitWaitsForRoomBeyondTheLimit) {
    std::atomic<int> most{0};
    Server server([&](Peer& p, int) {
        std::vector<Bytes> queued;
        // Whatever has arrived is outstanding at once.
        while (readOutstanding(p, queued, 20)) {
            most.store(std::max(most.load(), static_cast<int>(queued.size())));
            for (const auto& m : queued) p.sendMessage(echoReply(m, bytesOf(m)));
            queued.clear();
        }
    });
    auto t = std::make_shared<LimitedTransport>(server.port());
    t->limit = 2;
    t->connect(0);
    constexpr int kRequests = 7;
    std::vector<std::shared_ptr<smbtest::PlainMessage>> requests, answers;
    std::vector<rivorido::util::Pending> pending;
    for (int i = 0; i < kRequests; ++i) {
        requests.push_back(echo(std::to_string(i)));
        answers.push_back(echo());
        pending.push_back(t->submit(*requests.back(), answers.back().get()));
    }
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_EQ(failureOf([&] { t->await(pending[static_cast<std::size_t>(i)]); }), "");
        EXPECT_EQ(text(answers[static_cast<std::size_t>(i)]->seenBytes), std::to_string(i));
    }
    EXPECT_LE(most.load(), 2);
    EXPECT_GE(most.load(), 1);
}

// Four threads on one transport with no lock of their own: the server answers whatever is
// outstanding in a shuffled order, with stray answers in between.
TEST(SmbInFlight, ThreadsSharingATransportEachGetTheirOwnAnswers) {
    Server server([&](Peer& p, int) {
        std::mt19937 rng(7);
        std::vector<Bytes> queued;
        while (readOutstanding(p, queued, 0)) {
            std::shuffle(queued.begin(), queued.end(), rng);
            for (const auto& m : queued) {
                if (rng() % 5 == 0) p.sendMessage(echoReply(m, str("stray"), 0));
                p.sendMessage(echoReply(m, bytesOf(m)));
            }
            queued.clear();
        }
    });
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    EXPECT_EQ(echoesFromThreads(*t, 4, 100, false), 400);
    EXPECT_FALSE(t->hasOutstanding());
}

struct SlowCase {
    const char* name;
    // What server A does after the header of its answer.
    std::function<void(Peer&, const Bytes& answer)> rest;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowServers : public ::testing::TestWithParam<SlowCase> {};

// Server A sends the prefix and header of its answer and then stalls or drips the rest; B is a
// healthy server of the same process. B's round trips stay fast throughout; A's caller gets its
// time-out on time, the connection is abandoned inside the message, and A's next request goes
// over a new connection that never sees the rest of the old answer.
TEST_P(SlowServers, CostOnlyTheirOwnConnection) {
    const SlowCase& c = GetParam();
    Latch aDone;
    Server a([&](Peer& p, int index) {
        auto m = p.readMessage();
        if (!m) return;
        if (index == 0) {
            const Bytes answer = frame(echoReply(*m, str(std::string(200, 'a'))));
            p.send(Bytes(answer.begin(), answer.begin() + 36));
            c.rest(p, Bytes(answer.begin() + 36, answer.end()));
            aDone.wait(20000);
            // What is left of the message, then a well-formed answer for the next identifier.
            p.send(Bytes(answer.begin() + 36, answer.end()));
            p.sendMessage(echoReply(*m, str("leftover"), midOf(*m) + 1));
            p.waitClosed();
            return;
        }
        do {
            p.sendMessage(echoReply(*m, bytesOf(*m)));
        } while ((m = p.readMessage()));
    });
    Server b([&](Peer& p, int) {
        while (auto m = p.readMessage()) p.sendMessage(echoReply(*m, bytesOf(*m)));
    });
    platform::log::Capture log;
    CifsFile::setResponseTimeout(1500);
    auto ta = LoopTransport::make(a.port());
    auto tb = LoopTransport::make(b.port());
    ta->connect(0);
    tb->connect(0);

    std::string aFailure;
    double aMs = 0;
    std::atomic<bool> aRunning{true};
    std::thread caller([&] {
        auto req = echo("on a");
        auto resp = echo();
        const auto start = Clock::now();
        aFailure = failureOf([&] { ta->sendrecv(*req, resp.get()); });
        aMs = msSince(start);
        aRunning.store(false);
    });
    double worst = 0;
    int trips = 0;
    int bad = 0;
    while (aRunning.load() && trips < 2000) {
        auto req = echo("b" + std::to_string(trips));
        auto resp = echo();
        const auto start = Clock::now();
        const std::string failure = failureOf([&] { tb->sendrecv(*req, resp.get()); });
        worst = std::max(worst, msSince(start));
        if (!failure.empty() || text(resp->seenBytes) != "b" + std::to_string(trips)) ++bad;
        ++trips;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    caller.join();
    aDone.open();

    EXPECT_EQ(bad, 0);
    EXPECT_GT(trips, 20);
    EXPECT_LT(worst, 500.0) << "B's slowest round trip while A was stuck";
    EXPECT_EQ(aFailure, "rivorido.CifsTimeOutException: sendrecv Read Timeout");
    EXPECT_GE(aMs, 1400.0);
    EXPECT_LT(aMs, 4000.0);
    EXPECT_EQ(ta->getState(), 0);
    EXPECT_EQ(ta->connection(), nullptr);
    EXPECT_EQ(ta->resets.load(), 1);

    ta->connect(0);
    CifsFile::setResponseTimeout(10000);
    auto req = echo("fresh");
    auto resp = echo();
    ASSERT_EQ(failureOf([&] { ta->sendrecv(*req, resp.get()); }), "");
    EXPECT_EQ(text(resp->seenBytes), "fresh");
    EXPECT_EQ(a.accepted(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    SmbInFlight, SlowServers,
    ::testing::Values(SlowCase{"Stall", [](Peer&, const Bytes&) {}},
                      SlowCase{"Drip",
                               [](Peer& p, const Bytes& rest) {
                                   // Four bytes a second: the message would take far longer than
                                   // the time-out.
                                   for (std::size_t i = 0; i + 1 < rest.size() && i < 12; ++i) {
                                       p.send(Bytes{rest[i]});
                                       p.pause(250);
                                   }
                               }}),
    [](const ::testing::TestParamInfo<SlowCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A response time-out of 0 means no time-out, for the caller's wait and for the socket alike.
TEST(SmbInFlight, AResponseTimeOutOfZeroWaitsAsLongAsItTakes) {
    Server server([&](Peer& p, int) {
        while (auto m = p.readMessage()) {
            p.pause(300);
            p.sendMessage(echoReply(*m, bytesOf(*m)));
        }
    });
    CifsFile::setResponseTimeout(0);
    auto t = LoopTransport::make(server.port());
    t->connect(0);
    auto req = echo("late");
    auto resp = echo();
    const auto start = Clock::now();
    const std::string failure = failureOf([&] { t->sendrecv(*req, resp.get()); });
    CifsFile::setResponseTimeout(10000);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(text(resp->seenBytes), "late");
    EXPECT_GE(msSince(start), 250.0);
}

// Answers with bytes flipped at random in their prefix, header and words: each request gets
// its answer or a failure, nothing is written outside the caller's room, and the exchange
// never hangs. Seeded, so a failure repeats.
TEST(SmbInFlight, MangledAnswersFailCleanly) {
    constexpr int kCases = 60;
    Server server([&](Peer& p, int index) {
        std::mt19937 rng(static_cast<unsigned>(index) * 7919u + 1u);
        auto read = p.readMessage();
        auto second = read ? p.readMessage() : std::nullopt;
        if (!second) return;
        Bytes answers = concat({frame(readAndXReply(*read, Bytes(700, 0x5A), 60)), frame(echoReply(*second, str("ok")))});
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            const std::size_t at = rng() % 70;  // the first answer's prefix, header and words
            answers[at] = static_cast<std::uint8_t>(rng());
        }
        p.send(answers);
    });
    CifsFile::setResponseTimeout(2000);
    int answered = 0, refused = 0;
    for (int c = 0; c < kCases; ++c) {
        auto t = LoopTransport::make(server.port());
        t->connect(0);
        std::vector<std::uint8_t> dest(700 + 16, 0xEE);
        smbtest::PlainMessage read(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX, Bytes(24, 0), {});
        // The caller's room runs from offset 8 to the end: the 8 bytes before it must stay.
        ReadAndXAnswer answer(dest, 8);
        auto req = echo("x");
        auto resp = echo();
        const auto start = Clock::now();
        std::string f1, f2;
        {
            auto p1 = t->submit(read, &answer);
            auto p2 = t->submit(*req, resp.get());
            f1 = failureOf([&] { t->await(p1); });
            f2 = failureOf([&] { t->await(p2); });
        }
        (f1.empty() ? answered : refused)++;
        EXPECT_LT(msSince(start), 5000.0) << "case " << c;
        EXPECT_EQ(std::count(dest.begin(), dest.begin() + 8, 0xEE), 8) << "case " << c;
        if (f1.empty()) {
            EXPECT_LE(answer.dataLength, 708) << "case " << c;
        }
        t->closeConnection();
    }
    CifsFile::setResponseTimeout(10000);
    EXPECT_EQ(answered + refused, kCases);
    EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

// A READ_ANDX answer whose data trickles in while another caller is reading the connection:
// the data goes straight into its caller's array, but only until that caller's own time-out;
// then the caller gets its time-out on time, the rest is drained, and the reader's own answer
// behind it still arrives over the same connection.
TEST(SmbInFlight, DataForACallerWhoseTimeRunsOutIsDrainedNotWaitedFor) {
    Server server([&](Peer& p, int) {
        auto read = p.readMessage();
        auto second = read ? p.readMessage() : std::nullopt;
        if (!second) return;
        p.pause(100);
        const Bytes answer = frame(readAndXReply(*read, Bytes(4000, 0x33), 60));
        p.send(Bytes(answer.begin(), answer.begin() + 1000));
        for (std::size_t at = 1000; at < answer.size(); at += 500) {
            p.pause(100);
            p.send(Bytes(answer.begin() + static_cast<std::ptrdiff_t>(at),
                         answer.begin() + static_cast<std::ptrdiff_t>(std::min(answer.size(), at + 500))));
        }
        p.sendMessage(echoReply(*second, str("behind")));
        p.waitClosed();
    });
    auto t = LoopTransport::make(server.port());
    t->socketTimeout = 0;
    t->connect(0);
    std::vector<std::uint8_t> dest(4000, 0xEE);
    smbtest::PlainMessage read(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX, Bytes(24, 0), {});
    ReadAndXAnswer answer(dest, 0);
    CifsFile::setResponseTimeout(300);
    auto short1 = t->submit(read, &answer);
    CifsFile::setResponseTimeout(10000);
    auto req = echo("x");
    auto resp = echo();
    auto long2 = t->submit(*req, resp.get());

    std::string readerFailure;
    std::thread reader([&] { readerFailure = failureOf([&] { t->await(long2); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reading is taken up
    const auto start = Clock::now();
    const std::string failure = failureOf([&] { t->await(short1); });
    const double waited = msSince(start);
    const std::vector<std::uint8_t> seen = dest;
    reader.join();

    EXPECT_EQ(failure, "rivorido.CifsTimeOutException: sendrecv Read Timeout");
    EXPECT_LT(waited, 600.0);
    EXPECT_EQ(readerFailure, "");
    EXPECT_EQ(text(resp->seenBytes), "behind");
    EXPECT_EQ(dest, seen);  // nothing was written after the caller gave up
    EXPECT_EQ(t->getState(), 3);
    EXPECT_NE(t->connection(), nullptr);
}

}  // namespace
