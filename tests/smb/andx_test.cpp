// AndX chaining: two or three commands in one message, chains cut by the batch limit or the
// batching switch, and the checks on the chained offset of received answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/ConfigKeys.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/System.hpp"
#include "smb/wire/AndXServerMessageBlock.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"
#include "tests/smb/smb_wire_helpers.hpp"
#include "tests/support/TempDir.hpp"

using rivorido::AndXServerMessageBlock;
using rivorido::ServerMessageBlock;
using smbtest::AndXMessage;
using smbtest::Bytes;
using smbtest::Exact;
using smbtest::Frame;
using smbtest::PlainMessage;

namespace {

constexpr int SESSION_SETUP = ServerMessageBlock::SMB_COM_SESSION_SETUP_ANDX;
constexpr int TREE_CONNECT = ServerMessageBlock::SMB_COM_TREE_CONNECT_ANDX;

Bytes readFixture(const std::string& name) {
    const std::string s = bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/smb/captures/" + name);
    return Bytes(s.begin(), s.end());
}

// Session setup (two own words, one byte) with a plain tree connect (one word, two bytes).
struct TwoCommands {
    std::shared_ptr<PlainMessage> tail = std::make_shared<PlainMessage>(TREE_CONNECT, Bytes{0x55, 0x66}, Bytes{0xBB, 0xCC});
    AndXMessage head{SESSION_SETUP, {0x11, 0x22, 0x33, 0x44}, {0xAA}, tail};
};

// The bytes of TwoCommands encoded at index 4, from the word count on.
const char* kTwoCommandsBody =
    "04 75 00 2C 00 11 22 33 44 01 00 AA "  // AndX block: next 0x75 at offset 44; words; 1 byte
    "01 55 66 02 00 BB CC";                 // the chained command

void expectMalformed(AndXServerMessageBlock& m, const Bytes& frame) {
    const Exact in(frame);
    try {
        m.decode(in.span(), 0);
        ADD_FAILURE() << "accepted";
    } catch (const cls::io::IOException& e) {
        EXPECT_NE(std::string(e.what()).find("Malformed SMB message"), std::string::npos) << e.what();
    }
}

}  // namespace

TEST(AndX, TwoCommandsInOneMessage) {
    TwoCommands req;
    req.head.batchLimit = 1;
    req.head.useUnicode = true;
    req.head.uid = 0x77;
    Bytes buf(80, 0xEE);
    const int n = req.head.encode(buf, 4);
    EXPECT_EQ(n, 51);
    EXPECT_EQ(smbtest::hex(std::span(buf).subspan(36, 19)), kTwoCommandsBody);
    EXPECT_EQ(req.head.andxOffset, 44);
    EXPECT_EQ(req.tail->batchLevel, 1);
    EXPECT_TRUE(req.tail->useUnicode);
    EXPECT_EQ(req.tail->headerStart, 4);
    ASSERT_EQ(req.head.andx, req.tail);

    // The same bytes read back as an answer.
    TwoCommands rsp;
    rsp.head.mid = rsp.tail->mid = 0;
    buf[4 + 30] = 0x09;  // mid
    const Exact answer(Bytes(buf.begin(), buf.begin() + 4 + n));
    EXPECT_EQ(rsp.head.decode(answer.span(), 4), n);
    EXPECT_EQ(smbtest::hex(rsp.head.seenWords), "11 22 33 44");
    EXPECT_EQ(smbtest::hex(rsp.head.seenBytes), "AA");
    EXPECT_TRUE(rsp.tail->received);
    EXPECT_EQ(rsp.tail->command, TREE_CONNECT);
    EXPECT_EQ(rsp.tail->mid, 9);
    EXPECT_EQ(rsp.tail->uid, 0x77);
    EXPECT_EQ(rsp.tail->headerStart, 4);
    EXPECT_EQ(smbtest::hex(rsp.tail->seenWords), "55 66");
    EXPECT_EQ(smbtest::hex(rsp.tail->seenBytes), "BB CC");
    EXPECT_TRUE(rsp.head.toString().ends_with(",mid=9,wordCount=4,byteCount=1,andxCommand=0x75,andxOffset=44"))
        << rsp.head.toString();
}

TEST(AndX, ChainIsCutByTheBatchLimit) {
    TwoCommands req;  // batch limit 0, the default
    Bytes buf(80, 0xEE);
    EXPECT_EQ(req.head.encode(buf, 4), 44);
    EXPECT_EQ(smbtest::hex(std::span(buf).subspan(36, 12)), "04 FF 00 DE DE 11 22 33 44 01 00 AA");
    EXPECT_EQ(req.head.andx, nullptr);
    EXPECT_EQ(req.head.andxCommand, 0xFF);
    EXPECT_FALSE(req.tail->received);
    EXPECT_EQ(req.tail->batchLevel, 0);
}

TEST(AndX, BatchingSwitchedOffSendsTheHeadAlone) {
    cls::System::setProperty(rivorido::config::SMB_CLIENT_USE_BATCHING, "false");
    TwoCommands req;
    req.head.batchLimit = 5;
    Bytes buf(80, 0xEE);
    EXPECT_EQ(req.head.encode(buf, 4), 44);
    EXPECT_EQ(smbtest::hex(std::span(buf).subspan(36, 5)), "04 FF 00 DE DE");
    EXPECT_EQ(req.head.andx, nullptr);
}

TEST(AndX, NestedChainTakesTheUidAndStopsAtEachLimit) {
    auto close = std::make_shared<PlainMessage>(ServerMessageBlock::SMB_COM_CLOSE, Bytes{1, 0, 2, 0, 3, 0}, Bytes{});
    auto mid = std::make_shared<AndXMessage>(TREE_CONNECT, Bytes{}, Bytes{'X'}, close);
    AndXMessage head(SESSION_SETUP, {}, {}, mid);
    head.uid = 0x0505;
    head.batchLimit = 1;
    mid->batchLimit = 2;  // level 1 < 2: the third command goes too
    Bytes buf(96, 0);
    const int n = head.encode(buf, 0);
    EXPECT_EQ(mid->uid, 0x0505);
    EXPECT_EQ(mid->batchLevel, 1);
    EXPECT_EQ(close->batchLevel, 2);
    // head at 32, chained to 39; the middle at 39, chained to 47; the close at 47
    EXPECT_EQ(n, 56);
    EXPECT_EQ(smbtest::hex(std::span(buf).subspan(32, n - 32)),
              "02 75 00 27 00 00 00 02 04 00 2F 00 01 00 58 03 01 00 02 00 03 00 00 00");

    // Decoded back into a fresh chain of the same shape.
    auto close2 = std::make_shared<PlainMessage>();
    auto mid2 = std::make_shared<AndXMessage>(TREE_CONNECT, Bytes{}, Bytes{}, close2);
    AndXMessage head2(SESSION_SETUP, {}, {}, mid2);
    EXPECT_EQ(head2.decode(Exact(Bytes(buf.begin(), buf.begin() + n)).span(), 0), n);
    EXPECT_TRUE(mid2->received);
    EXPECT_TRUE(close2->received);
    EXPECT_EQ(close2->command, ServerMessageBlock::SMB_COM_CLOSE);
    EXPECT_EQ(smbtest::hex(close2->seenWords), "01 00 02 00 03 00");
    EXPECT_EQ(smbtest::hex(mid2->seenBytes), "58");

    // With the middle limit at 1 the chain ends after two commands.
    auto close3 = std::make_shared<PlainMessage>(ServerMessageBlock::SMB_COM_CLOSE);
    auto mid3 = std::make_shared<AndXMessage>(TREE_CONNECT, Bytes{}, Bytes{}, close3);
    AndXMessage head3(SESSION_SETUP, {}, {}, mid3);
    head3.batchLimit = 1;
    mid3->batchLimit = 1;
    head3.encode(buf, 0);
    EXPECT_EQ(mid3->andx, nullptr);
    EXPECT_EQ(close3->batchLevel, 0);
}

TEST(AndX, AnswersWithoutAChainedPart) {
    struct Case {
        const char* name;
        std::uint32_t status;
        int andxCommand;
        int andxOffset;
    };
    const Case cases[] = {
        {"offset 0 with a command", 0, TREE_CONNECT, 0},
        {"no chained command", 0, 0xFF, 0xDEDE},
        {"error status", 0xC000006Du, TREE_CONNECT, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(SESSION_SETUP, c.status);
        f.u8(2).u8(c.andxCommand).u8(0).u16(c.andxOffset).u16(0);
        f.u8(1).u16(0x1234).u16(0);  // what a chained part would look like, at 35..39
        TwoCommands rsp;
        EXPECT_EQ(rsp.head.decode(Exact(f.b).span(), 0), 32 + 7);
        EXPECT_FALSE(rsp.tail->received);
        EXPECT_EQ(rsp.head.andx, nullptr);
        EXPECT_EQ(rsp.head.andxCommand, 0xFF);
    }
}

TEST(AndX, ErrorAnswerWithoutWordsHasNoChain) {
    Frame f(SESSION_SETUP, 0xC0000022u);
    f.u8(0).u16(0);
    TwoCommands rsp;
    EXPECT_EQ(rsp.head.decode(Exact(f.b).span(), 0), 35);
    EXPECT_EQ(rsp.head.andx, nullptr);
    EXPECT_FALSE(rsp.tail->received);
}

TEST(AndX, ChainedCommandThatNobodyAskedFor) {
    Frame f(SESSION_SETUP);
    f.u8(2).u8(TREE_CONNECT).u8(0).u16(39).u16(0);
    f.u8(0).u16(0);
    AndXMessage head(SESSION_SETUP);
    try {
        head.decode(Exact(f.b).span(), 0);
        ADD_FAILURE() << "accepted";
    } catch (const cls::RuntimeException& e) {
        EXPECT_STREQ(e.what(), "cls.RuntimeException: no andx command supplied with response");
    }
    EXPECT_EQ(head.andxCommand, 0xFF);
}

TEST(AndX, RefusesChainedOffsetsOutsideTheMessage) {
    struct Case {
        const char* name;
        int andxOffset;
    };
    // The head's bytes end at 39; the message is 45 bytes long.
    const Case cases[] = {
        {"into the header", 4},
        {"into the head's own words", 34},
        {"just before the head's end", 38},
        {"at the message end", 45},
        {"far beyond", 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(SESSION_SETUP);
        f.u8(2).u8(TREE_CONNECT).u8(0).u16(c.andxOffset).u16(0);
        f.u8(1).u16(0x1234).u16(1).u8('z');
        TwoCommands rsp;
        expectMalformed(rsp.head, f.b);
        EXPECT_FALSE(rsp.tail->received);
    }
    // The lowest offset that is allowed.
    Frame ok(SESSION_SETUP);
    ok.u8(2).u8(TREE_CONNECT).u8(0).u16(39).u16(0);
    ok.u8(1).u16(0x1234).u16(1).u8('z');
    TwoCommands rsp;
    EXPECT_EQ(rsp.head.decode(Exact(ok.b).span(), 0), 45);
    EXPECT_TRUE(rsp.tail->received);
}

TEST(AndX, RefusesCountsThatPassTheMessageEnd) {
    struct Case {
        const char* name;
        Bytes body;
    };
    const Case cases[] = {
        {"one word cannot hold the AndX block", {1, 0xFF, 0, 0, 0}},
        {"words cut", {4, 0xFF, 0, 0, 0, 1, 2}},
        {"byte count cut", {2, 0xFF, 0, 0, 0, 9}},
        {"bytes cut", {2, 0xFF, 0, 0, 0, 9, 0, 1, 2}},
        {"chained words cut", {2, TREE_CONNECT, 0, 39, 0, 0, 0, 3, 1, 2}},
        {"chained bytes cut", {2, TREE_CONNECT, 0, 39, 0, 0, 0, 0, 5, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoCommands rsp;
        expectMalformed(rsp.head, Frame(SESSION_SETUP).raw(c.body).b);
    }
}

TEST(AndX, ExtendedNtCreateAnswerCarriesEightMoreWords) {
    constexpr int NT_CREATE = ServerMessageBlock::SMB_COM_NT_CREATE_ANDX;
    // Word count 4 says: AndX block plus two words; the extended form has 16 bytes more.
    Frame f(NT_CREATE);
    f.u8(4).u8(0xFF).u8(0).u16(0).u16(0x0001).u16(0);
    for (int i = 0; i < 16; ++i) f.u8(0x77);
    f.u16(0);
    AndXMessage extended(NT_CREATE);
    extended.extendedMarker = 1;
    EXPECT_EQ(extended.decode(Exact(f.b).span(), 0), f.size());
    EXPECT_EQ(extended.wordCount, 12);

    // Not marked: the byte count is read inside the extra bytes, which then pass the end.
    AndXMessage plain(NT_CREATE);
    expectMalformed(plain, f.b);

    // Marked, but the extra words are not there.
    Frame cut(NT_CREATE);
    cut.u8(4).u8(0xFF).u8(0).u16(0).u16(0x0001).u16(0).u16(0);
    AndXMessage cutAnswer(NT_CREATE);
    cutAnswer.extendedMarker = 1;
    expectMalformed(cutAnswer, cut.b);
}

TEST(AndX, DecodesCapturedSambaAnswers) {
    struct Case {
        const char* file;
        int command;
        int wordCount;
        int ownWordBytes;
    };
    const Case cases[] = {
        {"session-setup-response.bin", SESSION_SETUP, 4, 4},
        {"tree-connect-ipc-response.bin", TREE_CONNECT, 7, 10},
        {"nt-create-response.bin", ServerMessageBlock::SMB_COM_NT_CREATE_ANDX, 34, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes frame = readFixture(c.file);
        auto tail = std::make_shared<PlainMessage>();
        AndXMessage m(c.command, {}, {}, tail);
        EXPECT_EQ(m.decode(Exact(frame).span(), 0), static_cast<int>(frame.size()));
        EXPECT_EQ(m.wordCount, c.wordCount);
        EXPECT_EQ(static_cast<int>(m.seenWords.size()), c.ownWordBytes);
        EXPECT_EQ(m.andxCommand, 0xFF);
        EXPECT_FALSE(tail->received);
    }
    // The tree connect answer's bytes hold the service, "IPC".
    AndXMessage tree(TREE_CONNECT);
    tree.decode(Exact(readFixture("tree-connect-ipc-response.bin")).span(), 0);
    EXPECT_EQ(tree.readString(Exact(tree.seenBytes).span(), 0, 16, false), "IPC");
}
