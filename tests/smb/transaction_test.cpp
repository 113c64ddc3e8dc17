// Transactions: requests split into a primary and secondary messages that never exceed the
// server's buffer, and responses put back together from several messages, with every piece
// checked against its message, its totals and the staging buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/LogStream.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"
#include "smb/wire/BufferCache.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"
#include "tests/smb/smb_wire_helpers.hpp"
#include "tests/support/TempDir.hpp"

using rivorido::BufferCache;
using rivorido::CifsCmdTransaction;
using rivorido::ServerMessageBlock;
using smbtest::Bytes;
using smbtest::Exact;
using smbtest::Frame;

namespace {

constexpr int TRANSACTION = ServerMessageBlock::SMB_COM_TRANSACTION;
constexpr int TRANSACTION2 = ServerMessageBlock::SMB_COM_TRANSACTION2;
constexpr int NT_TRANSACT = ServerMessageBlock::SMB_COM_NT_TRANSACT;

Bytes pattern(std::size_t n, int seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed)) % 251);
    return b;
}

int put(const Bytes& v, std::span<std::uint8_t> dst, int i) {
    std::copy(v.begin(), v.end(), dst.begin() + i);
    return static_cast<int>(v.size());
}

template <typename Base>
class Request : public Base {
public:
    Request(int cmd, Bytes p, Bytes d, int setupWords) : params(std::move(p)), data(std::move(d)) {
        this->command = cmd;
        this->setupCount = setupWords;
        this->subCommand = 0x05;
    }
    int writeSetupWireFormat(std::span<std::uint8_t> dst, int i) override {
        for (int w = 0; w < this->setupCount; ++w) ServerMessageBlock::writeInt2(w == 0 ? this->subCommand : 0x100 + w, dst, i + 2 * w);
        return 2 * this->setupCount;
    }
    int writeParametersWireFormat(std::span<std::uint8_t> dst, int i) override { return put(params, dst, i); }
    int writeDataWireFormat(std::span<std::uint8_t> dst, int i) override { return put(data, dst, i); }
    Bytes params, data;
};
using TransRequest = Request<rivorido::CifsCmdTransaction>;
using NtTransRequest = Request<rivorido::CifsCmdNtTransaction>;

template <typename Base>
class Response : public Base {
public:
    int readParametersWireFormat(std::span<const std::uint8_t> b, int i, int len) override {
        ++parses;
        params.assign(b.begin() + i, b.begin() + i + len);
        return len;
    }
    int readDataWireFormat(std::span<const std::uint8_t> b, int i, int len) override {
        data.assign(b.begin() + i, b.begin() + i + len);
        EXPECT_EQ(b.size(), static_cast<std::size_t>(i + len));  // parsers see only their block
        return len;
    }
    int parses = 0;
    Bytes params, data;
};
using TransResponse = Response<rivorido::CifsCmdTransactionResponse>;
using NtTransResponse = Response<rivorido::CifsCmdNtTransactionResponse>;

// What a server reads out of one request message (message bytes from the header on).
struct Sent {
    int command = 0, wordCount = 0, length = 0, setupCount = 0;
    int totalP = 0, totalD = 0, pc = 0, po = 0, pd = 0, dc = 0, dOff = 0, dd = 0;
    Bytes params, data;
};

int u16(std::span<const std::uint8_t> m, int i) { return m[i] | m[i + 1] << 8; }
int u32(std::span<const std::uint8_t> m, int i) { return u16(m, i) | u16(m, i + 2) << 16; }

Sent parseSent(std::span<const std::uint8_t> m) {
    Sent s;
    s.command = m[4];
    s.wordCount = m[32];
    const int w = 33;
    switch (s.command) {
        case TRANSACTION:
        case TRANSACTION2:
            s.totalP = u16(m, w);
            s.totalD = u16(m, w + 2);
            s.pc = u16(m, w + 18);
            s.po = u16(m, w + 20);
            s.dc = u16(m, w + 22);
            s.dOff = u16(m, w + 24);
            s.setupCount = m[w + 26];
            break;
        case ServerMessageBlock::SMB_COM_TRANSACTION_SECONDARY:
        case ServerMessageBlock::SMB_COM_TRANSACTION2_SECONDARY:
            s.totalP = u16(m, w);
            s.totalD = u16(m, w + 2);
            s.pc = u16(m, w + 4);
            s.po = u16(m, w + 6);
            s.pd = u16(m, w + 8);
            s.dc = u16(m, w + 10);
            s.dOff = u16(m, w + 12);
            s.dd = u16(m, w + 14);
            break;
        case NT_TRANSACT:
            s.totalP = u32(m, w + 3);
            s.totalD = u32(m, w + 7);
            s.pc = u32(m, w + 19);
            s.po = u32(m, w + 23);
            s.dc = u32(m, w + 27);
            s.dOff = u32(m, w + 31);
            s.setupCount = m[w + 35];
            break;
        case ServerMessageBlock::SMB_COM_NT_TRANSACT_SECONDARY:
            s.totalP = u32(m, w + 3);
            s.totalD = u32(m, w + 7);
            s.pc = u32(m, w + 11);
            s.po = u32(m, w + 15);
            s.pd = u32(m, w + 19);
            s.dc = u32(m, w + 23);
            s.dOff = u32(m, w + 27);
            s.dd = u32(m, w + 31);
            break;
        default:
            ADD_FAILURE() << "command " << s.command;
    }
    s.length = 35 + 2 * s.wordCount + u16(m, 33 + 2 * s.wordCount);
    s.params.assign(m.begin() + s.po, m.begin() + s.po + s.pc);
    s.data.assign(m.begin() + s.dOff, m.begin() + s.dOff + s.dc);
    return s;
}

// Runs a request through all its messages, as the transport sends them.
std::vector<Sent> sendAll(CifsCmdTransaction& req, int maxBufferSize) {
    req.maxBufferSize = maxBufferSize;
    req.txn_buf = BufferCache::getBuffer();
    std::vector<Sent> sent;
    Bytes buf(65535, 0);
    req.nextElement();
    for (;;) {
        const int n = req.encode(buf, 4);
        Sent s = parseSent(std::span<const std::uint8_t>(buf).subspan(4, static_cast<std::size_t>(n)));
        EXPECT_EQ(s.length, n);
        EXPECT_LE(n, maxBufferSize) << "message " << sent.size();
        sent.push_back(std::move(s));
        if (!req.hasMoreElements()) break;
        req.nextElement();
        if (sent.size() > 100) break;
    }
    return sent;
}

void reassemble(const std::vector<Sent>& sent, Bytes& params, Bytes& data) {
    params.assign(static_cast<std::size_t>(sent.at(0).totalP), 0);
    data.assign(static_cast<std::size_t>(sent.at(0).totalD), 0);
    for (const Sent& s : sent) {
        std::copy(s.params.begin(), s.params.end(), params.begin() + s.pd);
        std::copy(s.data.begin(), s.data.end(), data.begin() + s.dd);
    }
}

// A TRANSACTION2 answer message laid out the way Samba lays it out: parameters at 56, data
// at the next multiple of 4.
struct Piece {
    int totalP = 0, totalD = 0;
    Bytes params;
    int pd = 0;
    Bytes data;
    int dd = 0;
    std::uint32_t status = 0;
    int po = -1, dOff = -1, pcOverride = -1, dcOverride = -1;
};

Bytes answer(const Piece& p) {
    const int po = p.po >= 0 ? p.po : 56;
    const int pc = static_cast<int>(p.params.size());
    const int dOff = p.dOff >= 0 ? p.dOff : (po + pc + 3) & ~3;
    const int dc = static_cast<int>(p.data.size());
    Frame f(TRANSACTION2, p.status, 0x88, 0xC803, 1, 2, 3, 4);
    f.u8(10).u16(p.totalP).u16(p.totalD).u16(0);
    f.u16(p.pcOverride >= 0 ? p.pcOverride : pc).u16(po).u16(p.pd);
    f.u16(p.dcOverride >= 0 ? p.dcOverride : dc).u16(dOff).u16(p.dd);
    f.u8(0).u8(0);
    const int bytesAt = 55;
    const int end = std::max(dc ? dOff + dc : 0, pc ? po + pc : 0);
    const int byteCount = std::max(end - bytesAt, 0);
    f.u16(byteCount);
    Bytes body(static_cast<std::size_t>(byteCount), 0);
    // Pieces said to lie before the bytes are not written there.
    if (pc && po >= bytesAt) std::copy(p.params.begin(), p.params.end(), body.begin() + (po - bytesAt));
    if (dc && dOff >= bytesAt) std::copy(p.data.begin(), p.data.end(), body.begin() + (dOff - bytesAt));
    f.raw(body);
    return f.b;
}

Bytes readFixture(const std::string& name) {
    const std::string s = bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/smb/captures/" + name);
    return Bytes(s.begin(), s.end());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests

TEST(TransactionRequest, SplitsIntoPrimaryAndSecondariesThatFitTheServersBuffer) {
    TransRequest req(TRANSACTION, pattern(2, 1), pattern(40000, 2), 2);
    req.name = "\\PIPE\\";
    const std::vector<Sent> sent = sendAll(req, 16644);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].command, TRANSACTION);
    EXPECT_EQ(sent[0].pc, 2);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].command, ServerMessageBlock::SMB_COM_TRANSACTION_SECONDARY);
        EXPECT_EQ(sent[i].wordCount, 8);
        EXPECT_EQ(sent[i].pc, 0);
        EXPECT_EQ(sent[i].pd, 2);
        EXPECT_EQ(sent[i].dOff, 52);
        EXPECT_EQ(sent[i].dd, sent[i - 1].dd + sent[i - 1].dc);
        EXPECT_EQ(sent[i].totalD, 40000);
    }
    EXPECT_EQ(sent[2].dd + sent[2].dc, 40000);
    Bytes params, data;
    reassemble(sent, params, data);
    EXPECT_EQ(params, req.params);
    EXPECT_EQ(data, req.data);
}

TEST(TransactionRequest, PrimaryOffsets) {
    struct Case {
        const char* name;
        int command;
        bool unicode;
        std::string txnName;
        int setupCount;
        std::size_t params, data;
        int po, dOff;  // as the words announce them
    };
    const Case cases[] = {
        {"TRANS2, one setup word", TRANSACTION2, true, "", 1, 12, 0, 66, 0},
        {"TRANS2 with data", TRANSACTION2, true, "", 1, 3, 5, 66, 70},
        {"TRANSACTION, OEM name", TRANSACTION, false, "\\PIPE\\LANMAN", 0, 20, 0, 76, 0},
        {"TRANSACTION, Unicode name", TRANSACTION, true, "\\PIPE\\LANMAN", 0, 20, 0, 90, 0},
        {"TRANSACTION, data only", TRANSACTION, true, "\\PIPE\\", 2, 0, 10, 82, 82},
        {"NT_TRANSACT, parameters only", NT_TRANSACT, true, "", 0, 8, 0, 74, 0},
        {"NT_TRANSACT, data only", NT_TRANSACT, true, "", 0, 0, 4, 0, 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CifsCmdTransaction> req;
        if (c.command == NT_TRANSACT) {
            req = std::make_unique<NtTransRequest>(c.command, pattern(c.params, 3), pattern(c.data, 4), c.setupCount);
        } else {
            req = std::make_unique<TransRequest>(c.command, pattern(c.params, 3), pattern(c.data, 4), c.setupCount);
        }
        req->useUnicode = c.unicode;
        req->name = c.txnName;
        const std::vector<Sent> sent = sendAll(*req, 16644);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FALSE(req->hasMoreElements());
        EXPECT_EQ(sent[0].po, c.po);
        EXPECT_EQ(sent[0].dOff, c.dOff);
        EXPECT_EQ(sent[0].setupCount, c.setupCount);
        EXPECT_EQ(sent[0].params, pattern(c.params, 3));
        EXPECT_EQ(sent[0].data, pattern(c.data, 4));
    }
}

TEST(TransactionRequest, SplitsLargeParametersOfEveryKind) {
    struct Case {
        const char* name;
        int command;
        int secondary, secondaryWords, secondaryPo;
        std::size_t params, data;
    };
    const Case cases[] = {
        {"TRANSACTION", TRANSACTION, ServerMessageBlock::SMB_COM_TRANSACTION_SECONDARY, 8, 52, 9000, 3000},
        {"TRANSACTION2", TRANSACTION2, ServerMessageBlock::SMB_COM_TRANSACTION2_SECONDARY, 9, 54, 10000, 0},
        {"NT_TRANSACT", NT_TRANSACT, ServerMessageBlock::SMB_COM_NT_TRANSACT_SECONDARY, 18, 72, 5000, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CifsCmdTransaction> req;
        if (c.command == NT_TRANSACT) {
            req = std::make_unique<NtTransRequest>(c.command, pattern(c.params, 5), pattern(c.data, 6), 0);
        } else {
            req = std::make_unique<TransRequest>(c.command, pattern(c.params, 5), pattern(c.data, 6), 1);
        }
        const std::vector<Sent> sent = sendAll(*req, 4356);
        ASSERT_GE(sent.size(), 3u);
        for (std::size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].command, c.secondary);
            EXPECT_EQ(sent[i].wordCount, c.secondaryWords);
            if (sent[i].pc > 0) {
                EXPECT_EQ(sent[i].po, c.secondaryPo);
            }
            if (sent[i].dc == 0) {
                EXPECT_EQ(sent[i].dOff, 0);
            }
        }
        Bytes params, data;
        reassemble(sent, params, data);
        EXPECT_EQ(params, pattern(c.params, 5));
        EXPECT_EQ(data, pattern(c.data, 6));
    }
}

TEST(TransactionRequest, NtOffsetsAreZeroForEmptyPieces) {
    NtTransRequest req(NT_TRANSACT, pattern(6000, 1), {}, 0);
    const std::vector<Sent> sent = sendAll(req, 4356);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dOff, 0);
    EXPECT_EQ(sent[1].dOff, 0);
    NtTransRequest dataOnly(NT_TRANSACT, {}, pattern(100, 1), 0);
    const std::vector<Sent> one = sendAll(dataOnly, 4356);
    EXPECT_EQ(one[0].po, 0);
}

TEST(TransactionRequest, WithoutParametersAndDataItIsOneMessage) {
    TransRequest req(TRANSACTION2, {}, {}, 1);
    const std::vector<Sent> sent = sendAll(req, 16644);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].pc, 0);
    EXPECT_EQ(sent[0].dc, 0);
    EXPECT_EQ(sent[0].dOff, 0);
}

TEST(TransactionRequest, RefusesABufferTooSmallForAnyPiece) {
    TransRequest req(TRANSACTION2, pattern(100, 1), {}, 1);
    req.maxBufferSize = 50;
    req.txn_buf = BufferCache::getBuffer();
    req.nextElement();
    EXPECT_EQ(req.parameterCount, 0);
    EXPECT_TRUE(req.hasMoreElements());
    EXPECT_THROW(req.nextElement(), cls::IllegalStateException);
}

TEST(TransactionRequest, ResetMakesItReadyToBeSentAgain) {
    TransRequest req(TRANSACTION, pattern(2, 1), pattern(20000, 2), 2);
    const std::vector<Sent> first = sendAll(req, 16644);
    ASSERT_EQ(first.size(), 2u);
    req.reset();
    EXPECT_EQ(req.command, TRANSACTION);
    EXPECT_TRUE(req.hasMoreElements());
    const std::vector<Sent> again = sendAll(req, 16644);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].dd, first[1].dd);
    EXPECT_EQ(again[1].data, first[1].data);
}

TEST(TransactionRequest, Description) {
    TransRequest req(TRANSACTION2, pattern(4, 1), {}, 1);
    req.flags = 0x3;
    const std::string d = req.toString();
    EXPECT_EQ(d.rfind("command=SMB_COM_TRANSACTION2,", 0), 0u);
    EXPECT_TRUE(d.ends_with(",totalParameterCount=0,totalDataCount=0,maxParameterCount=1024,maxDataCount=65023,"
                            "maxSetupCount=0,flags=0x03,timeout=0,parameterCount=0,parameterOffset=0,"
                            "parameterDisplacement=0,dataCount=0,dataOffset=0,dataDisplacement=0,setupCount=1,"
                            "pad=0,pad1=0"))
        << d;
    EXPECT_EQ(d.find(",flags=0x0018,"), d.find(",flags="));  // the header flags come first
}

// ---------------------------------------------------------------------------------------------
// Responses

TEST(TransactionResponse, ReassemblesThreeMessagesAndParsesOnce) {
    TransResponse rsp;
    rsp.reset();
    rsp.txn_buf = BufferCache::getBuffer();
    const Bytes params = pattern(4, 9), data = pattern(12000, 8);
    const Piece pieces[] = {
        {4, 12000, params, 0, Bytes(data.begin(), data.begin() + 4000), 0},
        {4, 12000, {}, 0, Bytes(data.begin() + 4000, data.begin() + 8000), 4000},
        {4, 12000, {}, 0, Bytes(data.begin() + 8000, data.end()), 8000},
    };
    const bool moreAfter[] = {true, true, false};
    for (int i = 0; i < 3; ++i) {
        const Bytes frame = answer(pieces[i]);
        EXPECT_EQ(rsp.decode(Exact(frame).span(), 0), static_cast<int>(frame.size()));
        rsp.nextElement();
        EXPECT_EQ(rsp.hasMoreElements(), moreAfter[i]) << i;
        EXPECT_EQ(rsp.parses, i == 2 ? 1 : 0);
    }
    EXPECT_EQ(rsp.params, params);
    EXPECT_EQ(rsp.data, data);
    EXPECT_EQ(rsp.bufDataStart, 4);
    EXPECT_EQ(rsp.pad, 0);   // the last message has no parameters
    EXPECT_EQ(rsp.pad1, 1);  // its data starts at 56, one byte after the byte count
}

TEST(TransactionResponse, ReassemblesACapturedSambaListingOfEightMessages) {
    // A FIND_NEXT2 answer that Samba split at a 4356-byte buffer, captured on loopback.
    TransResponse rsp;
    rsp.reset();
    rsp.txn_buf = BufferCache::getBuffer();
    for (int part = 1; part <= 8; ++part) {
        const Bytes frame = readFixture("find-next2-response-" + std::to_string(part) + ".bin");
        Bytes buf = {0, 0, static_cast<std::uint8_t>(frame.size() >> 8), static_cast<std::uint8_t>(frame.size())};
        buf.insert(buf.end(), frame.begin(), frame.end());
        EXPECT_EQ(rsp.decode(Exact(buf).span(), 4), static_cast<int>(frame.size()));
        rsp.nextElement();
        EXPECT_EQ(rsp.hasMoreElements(), part < 8) << part;
    }
    ASSERT_EQ(rsp.parses, 1);
    ASSERT_EQ(rsp.params.size(), 8u);
    ASSERT_EQ(rsp.data.size(), 32452u);
    // The entries chain through the whole block, each named like the seeded files.
    const int count = u16(rsp.params, 0);
    int seen = 0;
    std::size_t at = 0;
    // Samba gives the last entry an offset to the block end.
    while (at < rsp.data.size()) {
        ASSERT_LE(at + 94, rsp.data.size());
        const int nameLength = u32(rsp.data, static_cast<int>(at) + 60);
        std::string name;
        for (int i = 0; i < nameLength; i += 2) name += static_cast<char>(rsp.data[at + 94 + static_cast<std::size_t>(i)]);
        EXPECT_EQ(name.rfind("file-", 0), 0u) << name;
        ++seen;
        const int next = u32(rsp.data, static_cast<int>(at));
        if (next == 0) break;
        at += static_cast<std::size_t>(next);
    }
    EXPECT_EQ(seen, count);
    EXPECT_GT(count, 100);
}

TEST(TransactionResponse, EmptyBlocksCompleteWithoutBytes) {
    TransResponse rsp;
    rsp.reset();
    rsp.txn_buf = BufferCache::getBuffer();
    Frame f(TRANSACTION2);
    f.u8(10);
    for (int i = 0; i < 10; ++i) f.u16(0);
    f.u16(0);
    rsp.decode(Exact(f.b).span(), 0);
    EXPECT_FALSE(rsp.hasMoreElements());
    EXPECT_EQ(rsp.parses, 1);
}

TEST(TransactionResponse, ErrorStatusEndsTheReceiveLoopWithoutParsing) {
    TransResponse rsp;
    rsp.reset();
    rsp.txn_buf = BufferCache::getBuffer();
    const Bytes frame = readFixture("path-not-covered-response.bin");
    rsp.decode(Exact(frame).span(), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(rsp.errorCode), 0xC0000257u);
    EXPECT_TRUE(rsp.hasMore);
    EXPECT_FALSE(rsp.hasMoreElements());
    EXPECT_EQ(rsp.parses, 0);
}

TEST(TransactionResponse, RefusesMalformedPieces) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;  // all but the last are accepted
        bool noBuffer = false;
    };
    const Bytes d100 = pattern(100, 1);
    std::vector<Case> cases;
    {
        Piece p{4, 0, pattern(4, 1), 0, {}, 0};
        p.pcOverride = 40;  // runs past the message
        cases.push_back({"parameters past the message", {p}});
    }
    {
        Piece p{0, 300, {}, 0, d100, 0};
        p.dcOverride = 101;
        cases.push_back({"data past the message", {p}});
    }
    cases.push_back({"data beyond its total", {Piece{0, 50, {}, 0, d100, 0}}});
    cases.push_back({"blocks beyond the buffer", {Piece{1024, 65000, pattern(4, 1), 0, d100, 0}}});
    cases.push_back({"no staging buffer", {Piece{0, 100, {}, 0, d100, 0}}, true});
    cases.push_back({"data out of order", {Piece{0, 300, {}, 0, d100, 100}}});
    cases.push_back({"data repeated", {Piece{0, 300, {}, 0, d100, 0}, Piece{0, 300, {}, 0, d100, 0}}});
    cases.push_back({"parameters out of order", {Piece{8, 0, pattern(4, 1), 4, {}, 0}}});
    cases.push_back({"more parameters announced later",
                     {Piece{4, 300, pattern(4, 1), 0, d100, 0}, Piece{8, 300, pattern(4, 1), 4, d100, 100}}});
    cases.push_back({"totals below what was received",
                     {Piece{0, 300, {}, 0, d100, 0}, Piece{0, 50, {}, 0, {}, 0}}});
    {
        Piece p{4, 0, pattern(4, 1), 0, {}, 0};
        p.po = 40;  // inside the parameter words
        cases.push_back({"parameters before the bytes", {p}});
    }
    {
        Piece p{4, 100, pattern(4, 1), 0, d100, 0};
        p.dOff = 58;  // overlaps the parameters at 56..59
        cases.push_back({"data overlapping the parameters", {p}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransResponse rsp;
        rsp.reset();
        if (!c.noBuffer) rsp.txn_buf = BufferCache::getBuffer();
        std::fill(rsp.txn_buf.begin(), rsp.txn_buf.end(), 0xEE);
        for (std::size_t i = 0; i + 1 < c.pieces.size(); ++i) {
            rsp.decode(Exact(answer(c.pieces[i])).span(), 0);
            rsp.nextElement();
        }
        const Bytes before = rsp.txn_buf;
        try {
            rsp.decode(Exact(answer(c.pieces.back())).span(), 0);
            ADD_FAILURE() << "accepted";
        } catch (const cls::io::IOException& e) {
            EXPECT_NE(std::string(e.what()).find("Malformed SMB message: transaction response"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(rsp.txn_buf, before) << "copied a refused piece";
        EXPECT_EQ(rsp.parses, 0);
    }
}

TEST(TransactionResponse, NtAnswersHave32BitCountsAndRefuseNegativeOnes) {
    auto ntAnswer = [](int totalD, int dc, int dOff, int dd, const Bytes& data) {
        Frame f(NT_TRANSACT);
        f.u8(18).u8(0).u8(0).u8(0);
        f.u32(0).u32(static_cast<std::uint32_t>(totalD));
        f.u32(0).u32(0).u32(0);
        f.u32(static_cast<std::uint32_t>(dc)).u32(static_cast<std::uint32_t>(dOff)).u32(static_cast<std::uint32_t>(dd));
        f.u8(0);
        const int bytesAt = f.size() + 2;  // 71
        f.u16(static_cast<int>(data.size()) + (dOff - bytesAt));
        for (int i = bytesAt; i < dOff; ++i) f.u8(0);
        f.raw(data);
        return f.b;
    };
    const Bytes data = pattern(1000, 3);
    NtTransResponse rsp;
    rsp.reset();
    rsp.txn_buf = BufferCache::getBuffer();
    rsp.decode(Exact(ntAnswer(1000, 600, 72, 0, Bytes(data.begin(), data.begin() + 600))).span(), 0);
    rsp.nextElement();
    EXPECT_TRUE(rsp.hasMoreElements());
    rsp.decode(Exact(ntAnswer(1000, 400, 72, 600, Bytes(data.begin() + 600, data.end()))).span(), 0);
    EXPECT_FALSE(rsp.hasMoreElements());
    EXPECT_EQ(rsp.data, data);

    NtTransResponse bad;
    bad.reset();
    bad.txn_buf = BufferCache::getBuffer();
    EXPECT_THROW(bad.decode(Exact(ntAnswer(1000, -1, 72, 0, pattern(8, 1))).span(), 0), cls::io::IOException);
    NtTransResponse huge;
    huge.reset();
    huge.txn_buf = BufferCache::getBuffer();
    EXPECT_THROW(huge.decode(Exact(ntAnswer(0x7FFFFFFF, 8, 72, 0x7FFFFFF8, pattern(8, 1))).span(), 0),
                 cls::io::IOException);
}

TEST(TransactionResponse, NonZeroSetupCountIsLoggedAboveLevel2) {
    auto bytes = std::make_shared<cls::io::ByteArrayOutputStream>();
    rivorido::util::LogStream::setInstance(std::make_shared<cls::io::PrintStream>(bytes));
    rivorido::util::LogStream::setLevel(3);
    TransResponse rsp;
    rsp.reset();
    rsp.txn_buf = BufferCache::getBuffer();
    Bytes frame = answer(Piece{0, 4, {}, 0, pattern(4, 1), 0});
    frame[33 + 18] = 2;
    rsp.decode(Exact(frame).span(), 0);
    rivorido::util::LogStream::setLevel(0);
    EXPECT_NE(bytes->toString().find("setupCount is not zero: 2"), std::string::npos) << bytes->toString();
}

TEST(TransactionResponse, Description) {
    TransResponse rsp;
    rsp.reset();
    rsp.txn_buf = BufferCache::getBuffer();
    rsp.decode(Exact(answer(Piece{2, 4, pattern(2, 1), 0, pattern(4, 1), 0})).span(), 0);
    EXPECT_TRUE(rsp.toString().ends_with(",totalParameterCount=2,totalDataCount=4,parameterCount=2,parameterOffset=56,"
                                         "parameterDisplacement=0,dataCount=4,dataOffset=60,dataDisplacement=0,"
                                         "setupCount=0,pad=1,pad1=2"))
        << rsp.toString();
}
