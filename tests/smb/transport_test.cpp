// The generic request/response transport: its connect/disconnect state machine, readn, and the
// failure rules of the exchange, through a transport whose wire is scripted in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/SocketExceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/log/Log.hpp"
#include "smb/conn/Transport.hpp"
#include "tests/smb/transport_helpers.hpp"

namespace {

using rivorido::util::Request;
using rivorido::util::Response;
using rivorido::util::Transport;

class Key : public Request {
public:
    explicit Key(int id = 0) : id(id) {}
    std::size_t hashCode() const noexcept override { return static_cast<std::size_t>(id); }
    bool equals(const Request* other) const noexcept override {
        const auto* k = dynamic_cast<const Key*>(other);
        return k != nullptr && k->id == id;
    }
    int id;
};

class Answer : public Response {};

// Every hook does what the test sets; the counters say what ran.
class MemoryTransport : public Transport {
public:
    void makeKey(Request& r) override { static_cast<Key&>(r).id = ++nextId; }
    Request* peekKey() override {
        if (incoming.empty()) return nullptr;
        key.id = incoming.front();
        incoming.erase(incoming.begin());
        return &key;
    }
    void doSend(Exchange&) override {
        ++sends;
        if (sendFailure) sendFailure();
    }
    bool doRecv(Exchange& e) override {
        ++recvs;
        e.deliver([&] { lastDelivered = static_cast<Key*>(e.request)->id; });
        return true;
    }
    void doSkip() override { ++skips; }
    void doConnect() override {
        ++connects;
        if (connectHook) connectHook(*this);
    }
    void doDisconnect(bool hard) override {
        disconnects.push_back(hard);
        if (disconnectFailure) disconnectFailure();
    }
    std::string toString() const override { return "MemoryTransport"; }

    using Transport::state;

    int nextId = 0;
    std::vector<int> incoming;  // the identifiers of the messages the peer "sends"
    Key key;
    int sends = 0, recvs = 0, skips = 0, connects = 0, lastDelivered = 0;
    std::vector<bool> disconnects;
    std::function<void()> sendFailure, disconnectFailure;
    std::function<void(MemoryTransport&)> connectHook;
};

using smbfixture::failureOf;

TEST(Transport, ConnectOnAConnectedTransportOpensNothing) {
    auto t = std::make_shared<MemoryTransport>();
    t->connect(0);
    t->connect(0);
    EXPECT_EQ(t->connects, 1);
    EXPECT_EQ(t->getState(), 3);
}

TEST(Transport, AFailedConnectLeavesStateZeroAndTheNextOneTriesAgain) {
    auto t = std::make_shared<MemoryTransport>();
    t->connectHook = [](MemoryTransport&) { throw brivex::net::ConnectException("Connection refused"); };
    try {
        t->connect(0);
        FAIL() << "no failure";
    } catch (const rivorido::util::TransportException& e) {
        ASSERT_NE(e.getRootCause(), nullptr);
        EXPECT_EQ(e.getRootCause()->toString(), "brivex.net.ConnectException: Connection refused");
        EXPECT_EQ(e.toString(), "rivorido.util.TransportException\nbrivex.net.ConnectException: Connection refused\n");
    }
    EXPECT_EQ(t->getState(), 0);
    t->connectHook = nullptr;
    t->connect(0);
    EXPECT_EQ(t->connects, 2);
    EXPECT_EQ(t->getState(), 3);
}

TEST(Transport, ConnectWhileAConnectIsUnderWayIsAnInvalidState) {
    auto t = std::make_shared<MemoryTransport>();
    std::string inner;
    t->connectHook = [&](MemoryTransport& self) { inner = failureOf([&] { self.connect(0); }); };
    t->connect(0);
    EXPECT_EQ(inner, "rivorido.util.TransportException: Invalid state: 1");
}

TEST(Transport, DisconnectDuringAConnectOnlyResetsTheState) {
    auto t = std::make_shared<MemoryTransport>();
    t->connectHook = [](MemoryTransport& self) {
        self.disconnect(true);
        throw cls::io::IOException("refused session");
    };
    EXPECT_EQ(failureOf([&] { t->connect(0); }).rfind("rivorido.util.TransportException", 0), 0u);
    EXPECT_TRUE(t->disconnects.empty());
    EXPECT_EQ(t->getState(), 0);
}

TEST(Transport, ASoftDisconnectWaitsForOutstandingRequestsAndAHardOneDoesNot) {
    auto t = std::make_shared<MemoryTransport>();
    t->connect(0);
    Key outstanding(7);
    Answer answer;
    auto entry = t->enterResponse(outstanding, &answer);
    t->disconnect(false);
    EXPECT_TRUE(t->disconnects.empty());
    EXPECT_EQ(t->getState(), 3);
    t->disconnect(true);
    EXPECT_EQ(t->disconnects, (std::vector<bool>{true}));
    EXPECT_EQ(t->getState(), 0);
    t->removeResponse(entry);
    t->disconnect(true);  // state 0: nothing
    EXPECT_EQ(t->disconnects.size(), 1u);

    t->connect(0);
    t->disconnect(false);  // nothing outstanding
    EXPECT_EQ(t->disconnects, (std::vector<bool>{true, false}));
}

TEST(Transport, AFailingDisconnectStillResetsTheState) {
    auto t = std::make_shared<MemoryTransport>();
    t->connect(0);
    t->disconnectFailure = [] { throw cls::io::IOException("close failed"); };
    EXPECT_EQ(failureOf([&] { t->disconnect(true); }), "cls.io.IOException: close failed");
    EXPECT_EQ(t->getState(), 0);
}

TEST(Transport, TheResponseMapFindsEntriesByTheRequestsEquality) {
    auto t = std::make_shared<MemoryTransport>();
    Key a(3), b(4);
    Answer ra, rb;
    auto ea = t->enterResponse(a, &ra);
    auto eb = t->enterResponse(b, &rb);
    EXPECT_EQ(t->findResponse(Key(4)), eb);
    EXPECT_EQ(t->findResponse(Key(3)), ea);
    EXPECT_EQ(t->findResponse(Key(5)), nullptr);
    t->removeResponse(ea);
    EXPECT_EQ(t->findResponse(Key(3)), nullptr);
    EXPECT_TRUE(t->hasOutstanding());
    t->removeResponse(eb);
    EXPECT_FALSE(t->hasOutstanding());
}

TEST(Transport, TheExchangeSkipsWhatNobodyWaitsForAndDeliversItsOwnAnswer) {
    auto t = std::make_shared<MemoryTransport>();
    t->connect(0);
    t->incoming = {9, 0, 1};  // two strays, then the answer to the first request
    Key req;
    Answer resp;
    t->sendrecv(req, &resp);
    EXPECT_EQ(req.id, 1);
    EXPECT_EQ(t->skips, 2);
    EXPECT_EQ(t->recvs, 1);
    EXPECT_EQ(t->lastDelivered, 1);
    EXPECT_TRUE(resp.isReceived.load());
    EXPECT_FALSE(t->hasOutstanding());

    // Without a response object only the send happens.
    Key noAnswer;
    t->sendrecv(noAnswer, nullptr);
    EXPECT_EQ(t->sends, 2);
    EXPECT_EQ(t->recvs, 1);
}

TEST(Transport, TheEndOfTheStreamFailsTheExchangeAndEndsTheConnection) {
    auto t = std::make_shared<MemoryTransport>();
    t->connect(0);
    Key req;
    Answer resp;
    EXPECT_EQ(failureOf([&] { t->sendrecv(req, &resp); }), "cls.io.IOException: end of stream");
    EXPECT_EQ(t->disconnects, std::vector<bool>{true});
    EXPECT_EQ(t->getState(), 0);
    EXPECT_FALSE(t->hasOutstanding());
}

struct FailureCase {
    const char* name;
    std::function<void()> raise;
    std::string text;
    bool disconnects;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ExchangeFailures : public ::testing::TestWithParam<FailureCase> {};

// Only the socket's read time-out leaves the connection open.
TEST_P(ExchangeFailures, AreLoggedAndPassedOn) {
    const FailureCase& c = GetParam();
    platform::log::Capture log;
    auto t = std::make_shared<MemoryTransport>();
    t->connect(0);
    t->sendFailure = c.raise;
    Key req;
    Answer resp;
    EXPECT_EQ(failureOf([&] { t->sendrecv(req, &resp); }), c.text);
    EXPECT_EQ(log.count("Exception in sendrecv: " + c.text), 1u);
    EXPECT_EQ(t->disconnects, c.disconnects ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(t->getState(), c.disconnects ? 0 : 3);
    EXPECT_FALSE(t->hasOutstanding());
}

INSTANTIATE_TEST_SUITE_P(
    Transport, ExchangeFailures,
    ::testing::Values(FailureCase{"ReadTimedOut", [] { throw brivex::net::SocketTimeoutException("Read timed out"); },
                                  "brivex.net.SocketTimeoutException: Read timed out", false},
                      FailureCase{"WriteTimedOut", [] { throw brivex::net::SocketTimeoutException("Write timed out"); },
                                  "brivex.net.SocketTimeoutException: Write timed out", true},
                      FailureCase{"Reset", [] { throw brivex::net::SocketException("Connection reset"); },
                                  "brivex.net.SocketException: Connection reset", true}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST(Transport, AFailingDisconnectOfTheExchangeIsLoggedAndIgnored) {
    platform::log::Capture log;
    auto t = std::make_shared<MemoryTransport>();
    t->connect(0);
    t->sendFailure = [] { throw cls::io::IOException("broken"); };
    t->disconnectFailure = [] { throw cls::io::IOException("close failed"); };
    Key req;
    Answer resp;
    EXPECT_EQ(failureOf([&] { t->sendrecv(req, &resp); }), "cls.io.IOException: broken");
    EXPECT_EQ(log.count("Exception when try to soft disconnect: cls.io.IOException: close failed"), 1u);
    EXPECT_EQ(t->getState(), 0);
}

// A stream that hands out at most `chunk` bytes per read.
class Trickle : public cls::io::InputStream {
public:
    Trickle(std::vector<std::uint8_t> data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
    using InputStream::read;
    int read() override { return pos_ < data_.size() ? data_[pos_++] : -1; }
    int read(std::span<std::uint8_t> b) override {
        if (pos_ >= data_.size()) return -1;
        const std::size_t n = std::min({b.size(), chunk_, data_.size() - pos_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, b.begin());
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    std::vector<std::uint8_t> data_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

TEST(Transport, ReadnCollectsPartialReadsAndStopsAtTheEnd) {
    std::vector<std::uint8_t> buf(12, 0);
    Trickle in({1, 2, 3, 4, 5, 6, 7}, 2);
    EXPECT_EQ(Transport::readn(in, buf, 2, 5), 5);
    EXPECT_EQ(buf, (std::vector<std::uint8_t>{0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Transport::readn(in, buf, 0, 4), 2);  // only two left
    EXPECT_EQ(buf[0], 6);
    EXPECT_EQ(buf[1], 7);
    EXPECT_THROW(Transport::readn(in, buf, 10, 4), cls::IndexOutOfBoundsException);
}

}  // namespace
