// The pipe ring and the four pipe transaction codecs; the open flags of the DCE/RPC pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/cls/IOExceptions.hpp"
#include "smb/cmd/TransCallNamedPipe.hpp"
#include "smb/cmd/TransPeekNamedPipe.hpp"
#include "smb/cmd/TransTransactNamedPipe.hpp"
#include "smb/cmd/TransWaitNamedPipe.hpp"
#include "smb/file/CifsNamedPipe.hpp"
#include "smb/file/PipeRing.hpp"

namespace {

using rivorido::CifsNamedPipe;
using rivorido::PipeRing;
using Bytes = std::vector<std::uint8_t>;

Bytes seq(std::size_t n, int from = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + static_cast<int>(i));
    return b;
}

TEST(PipeRingGrowth, GrowsToDoubleOrToWhatIsNeeded) {
    struct Case {
        std::size_t reply;
        int size;
    } cases[] = {{100, 4096}, {4096, 4096}, {5000, 8192}, {10000, 10000}};
    for (const Case& c : cases) {
        PipeRing ring;
        EXPECT_EQ(ring.receive(seq(c.reply)), static_cast<int>(c.reply));
        EXPECT_EQ(ring.size(), c.size) << c.reply;
        EXPECT_EQ(ring.used(), static_cast<int>(c.reply));
        Bytes out(c.reply);
        EXPECT_EQ(ring.read(out, 10), static_cast<int>(c.reply));
        EXPECT_EQ(out, seq(c.reply));
    }
}

TEST(PipeRingReads, WrapAroundKeepsOrderAndGrowingKeepsUnreadBytes) {
    PipeRing ring;
    Bytes skip(4050);
    ring.receive(seq(4050));
    ring.read(skip, 10);
    ring.receive(seq(100, 7));  // 46 bytes before the end, 54 after the start
    Bytes out(100);
    EXPECT_EQ(ring.read(out, 10), 100);
    EXPECT_EQ(out, seq(100, 7));
    EXPECT_EQ(ring.used(), 0);
    // Unread bytes that wrap survive a growth in order.
    ring.receive(seq(100, 1));
    ring.receive(seq(5000, 3));
    Bytes all(5100);
    EXPECT_EQ(ring.read(all, 10), 5100);
    Bytes expect = seq(100, 1);
    Bytes tail = seq(5000, 3);
    expect.insert(expect.end(), tail.begin(), tail.end());
    EXPECT_EQ(all, expect);
}

TEST(PipeRingReads, SmallReadsLengthZeroAndTimeOut) {
    PipeRing ring;
    Bytes none;
    EXPECT_EQ(ring.read(none, 60000), 0);  // no wait at all
    ring.receive(Bytes{1, 2, 3});
    EXPECT_EQ(ring.read(10), 1);
    EXPECT_EQ(ring.used(), 2);
    Bytes two(5);
    EXPECT_EQ(ring.read(two, 10), 2);
    const auto t0 = std::chrono::steady_clock::now();
    Bytes one(1);
    EXPECT_THROW(ring.read(one, 200), cls::io::IOException);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
    ring.receive(Bytes{9});
    EXPECT_EQ(ring.read(one, 10), 1);
    EXPECT_EQ(one[0], 9);
}

TEST(PipeRingReads, AReplyWakesAWaitingReader) {
    PipeRing ring;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ring.receive(Bytes{42});
    });
    EXPECT_EQ(ring.read(5000), 42);
    writer.join();
}

TEST(NamedPipeFlags, DcePipeOpensWithoutItsModeBits) {
    auto pipe = std::make_shared<CifsNamedPipe>("smb://127.0.0.1:1445/IPC$/srvsvc", 0x019F0603, nullptr);
    EXPECT_EQ(pipe->openFlags(), 0x019F0023);
    EXPECT_TRUE(pipe->usesTransactions());
    EXPECT_TRUE(pipe->isNamedPipe());
    EXPECT_EQ(pipe->getUncPath(), "\\\\127.0.0.1\\IPC$\\srvsvc");
    EXPECT_EQ(pipe->getShare().value_or(""), "IPC$");
    EXPECT_EQ(pipe->getServer().value_or(""), "127.0.0.1");
    EXPECT_EQ(pipe->type, 16);
    CifsNamedPipe plain("smb://h/IPC$/x", 0x0003, nullptr);
    EXPECT_FALSE(plain.usesTransactions());
}

template <class T>
Bytes setup(T& request) {
    Bytes b(8, 0);
    b.resize(static_cast<std::size_t>(request.writeSetupWireFormat(b, 0)));
    return b;
}

TEST(PipeTransactions, SetupWordsNamesAndCounts) {
    Bytes data = seq(100);
    rivorido::TransTransactNamedPipe transact(0x4001, data, 0, 100);
    EXPECT_EQ(setup(transact), (Bytes{0x26, 0, 0x01, 0x40}));
    EXPECT_EQ(transact.name, "\\PIPE\\");
    EXPECT_EQ(transact.maxDataCount, 0xFFFF);
    EXPECT_EQ(transact.maxParameterCount, 0);
    EXPECT_EQ(transact.timeout, 0);
    Bytes out(200);
    EXPECT_EQ(transact.writeDataWireFormat(out, 10), 100);
    EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 110), data);
    // Data that do not fit fail; a request without them would be answered anyway.
    Bytes small(50);
    EXPECT_THROW(transact.writeDataWireFormat(small, 0), cls::io::IOException);
    rivorido::TransCallNamedPipe call("\\pipe\\x", data, 10, 20);
    EXPECT_EQ(setup(call), (Bytes{0x54, 0, 0, 0}));
    EXPECT_EQ(call.timeout, -1);
    EXPECT_EQ(call.writeDataWireFormat(out, 0), 20);
    EXPECT_THROW(call.writeDataWireFormat(small, 40), cls::io::IOException);
    rivorido::TransPeekNamedPipe peek("\\pipe\\x", 7);
    EXPECT_EQ(setup(peek), (Bytes{0x23, 0, 7, 0}));
    EXPECT_EQ(peek.maxParameterCount, 6);
    EXPECT_EQ(peek.maxDataCount, 1);
    rivorido::TransWaitNamedPipe wait("\\pipe\\x");
    EXPECT_EQ(setup(wait), (Bytes{0x53, 0, 0, 0}));
    EXPECT_EQ(wait.maxDataCount, 0);
    EXPECT_NE(wait.toString().find("TransWaitNamedPipe[") , std::string::npos);
    EXPECT_NE(transact.toString().find(",pipeFid=16385]"), std::string::npos);
}

class Sink : public rivorido::NamedPipeReceiver {
public:
    void receiveReply(std::span<const std::uint8_t> d) override { got.assign(d.begin(), d.end()); }
    Bytes got;
};

TEST(PipeTransactions, RepliesGoToTheReceiverAndPeekReadsItsWords) {
    auto sink = std::make_shared<Sink>();
    rivorido::TransTransactNamedPipeResponse r(sink);
    Bytes block = seq(30);
    EXPECT_EQ(r.readDataWireFormat(block, 5, 20), 20);
    EXPECT_EQ(sink->got, Bytes(block.begin() + 5, block.begin() + 25));
    rivorido::TransTransactNamedPipeResponse dropped(nullptr);
    EXPECT_EQ(dropped.readDataWireFormat(block, 0, 30), 30);

    rivorido::TransPeekNamedPipeResponse peek;
    Bytes params{0x10, 0x00, 0x05, 0x00, 0x04, 0x00};
    EXPECT_EQ(peek.readParametersWireFormat(params, 0, 6), 6);
    EXPECT_EQ(peek.available, 16);
    EXPECT_EQ(peek.status, rivorido::TransPeekNamedPipeResponse::STATUS_SERVER_END_CLOSED);
    EXPECT_THROW(peek.readParametersWireFormat(params, 0, 4), cls::io::IOException);
}

}  // namespace
