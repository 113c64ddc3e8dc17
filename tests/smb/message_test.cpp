// The SMB1 message codec: header and framing, strings, times, identity, and the refusal of
// messages whose counts reach past their end.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/LogStream.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/cls/System.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/wire/ServerMessageBlock.hpp"
#include "tests/smb/smb_wire_helpers.hpp"
#include "tests/support/TempDir.hpp"

using rivorido::CifsComBlankResponse;
using rivorido::ServerMessageBlock;
using smbtest::Bytes;
using smbtest::Exact;
using smbtest::Frame;
using smbtest::PlainMessage;

namespace {

Bytes readFixture(const std::string& name) {
    const std::string s = bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/smb/captures/" + name);
    return Bytes(s.begin(), s.end());
}

// Records what the codec hands to the signing hook and writes a recognisable signature.
class RecordingSigner : public rivorido::MessageSigner {
public:
    void sign(std::span<std::uint8_t> data, int offset, int len, ServerMessageBlock& request,
              ServerMessageBlock* response) override {
        calls++;
        this->offset = offset;
        this->length = len;
        this->request = &request;
        this->response = response;
        for (int i = 0; i < 8; ++i) data[static_cast<std::size_t>(offset + 14 + i)] = static_cast<std::uint8_t>(0xA0 + i);
    }
    int calls = 0, offset = -1, length = -1;
    ServerMessageBlock* request = nullptr;
    ServerMessageBlock* response = nullptr;
};

}  // namespace

TEST(ServerMessageBlock, EncodesTheHeaderAndFramingAtTheGivenIndex) {
    PlainMessage m(ServerMessageBlock::SMB_COM_ECHO, {0x01, 0x00}, {0xAA, 0xBB});
    m.flags2 = 0xC803;
    m.tid = 0x1234;
    m.pid = 0x5678;
    m.uid = 0x9ABC;
    m.mid = 0x0102;
    Bytes buf(64, 0xEE);
    ASSERT_EQ(m.encode(buf, 4), 39);
    const Bytes expected = {0xEE, 0xEE, 0xEE, 0xEE,                          // the length prefix is not ours
                            0xFF, 'S',  'M',  'B',  0x2B,                    // signature, command
                            0x00, 0x00, 0x00, 0x00,                          // status
                            0x18, 0x03, 0xC8,                                // flags, flags2
                            0x00, 0x00,                                      // pid high
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // signature
                            0x00, 0x00,                                      // reserved
                            0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0x02, 0x01,  // tid pid uid mid
                            0x01, 0x01, 0x00,                                // one word
                            0x02, 0x00, 0xAA, 0xBB,                          // two bytes
                            0xEE};
    EXPECT_EQ(smbtest::hex(std::span(buf).first(expected.size())), smbtest::hex(expected));
    EXPECT_EQ(m.headerStart, 4);
    EXPECT_EQ(m.length, 39);
    EXPECT_EQ(m.wordCount, 1);
    EXPECT_EQ(m.byteCount, 2);
}

TEST(ServerMessageBlock, EmptyRequestIs35Bytes) {
    PlainMessage m(ServerMessageBlock::SMB_COM_TREE_DISCONNECT);
    Bytes buf(64, 0xEE);
    EXPECT_EQ(m.encode(buf, 4), 35);
    EXPECT_EQ(m.wordCount, 0);
    EXPECT_EQ(m.byteCount, 0);
    EXPECT_EQ(smbtest::hex(std::span(buf).subspan(36, 3)), "00 00 00");
    EXPECT_EQ(m.pid, ServerMessageBlock::PID());
    EXPECT_EQ(m.flags, 0x18);
}

TEST(ServerMessageBlock, EncodeHandsTheMessageToTheSigner) {
    auto signer = std::make_shared<RecordingSigner>();
    PlainMessage m(ServerMessageBlock::SMB_COM_ECHO, {0x01, 0x00}, {0x41});
    CifsComBlankResponse answer;
    m.digest = signer;
    m.response = &answer;
    Bytes buf(64, 0);
    const int n = m.encode(buf, 4);
    EXPECT_EQ(signer->calls, 1);
    EXPECT_EQ(signer->offset, 4);
    EXPECT_EQ(signer->length, n);
    EXPECT_EQ(signer->request, &m);
    EXPECT_EQ(signer->response, &answer);
    EXPECT_EQ(smbtest::hex(std::span(buf).subspan(18, 8)), "A0 A1 A2 A3 A4 A5 A6 A7");
    m.reset();
    EXPECT_EQ(m.digest, nullptr);
}

TEST(ServerMessageBlock, DecodesHeaderWordsAndBytes) {
    Frame f(0x2B, 0xC0000022u, 0x98, 0xC803, 7, 8, 9, 10);
    f.u8(1).u16(0x4321).u16(3).raw({'x', 'y', 'z'});
    PlainMessage m;
    const Exact in(f.b);
    EXPECT_EQ(m.decode(in.span(), 0), f.size());
    EXPECT_EQ(m.command, 0x2B);
    EXPECT_EQ(static_cast<std::uint32_t>(m.errorCode), 0xC0000022u);
    EXPECT_EQ(m.flags, 0x98);
    EXPECT_TRUE(m.isResponse());
    EXPECT_EQ(m.flags2, 0xC803);
    EXPECT_EQ(m.tid, 7);
    EXPECT_EQ(m.pid, 8);
    EXPECT_EQ(m.uid, 9);
    EXPECT_EQ(m.mid, 10);
    EXPECT_EQ(smbtest::hex(m.seenWords), "21 43");
    EXPECT_EQ(smbtest::hex(m.seenBytes), "78 79 7A");
    EXPECT_EQ(m.toString(), "command=SMB_COM_ECHO,received=false,errorCode=" +
                                rivorido::CifsException::getMessageByCode(static_cast<int>(0xC0000022u)) +
                                ",flags=0x0098,flags2=0xC803,signSeq=0,tid=7,pid=8,uid=9,mid=10,wordCount=1,byteCount=3");
}

TEST(ServerMessageBlock, DecodesACapturedSambaAnswer) {
    // Samba's answer to a NEGOTIATE offering NT LM 0.12, captured on loopback.
    const Bytes frame = readFixture("negotiate-response.bin");
    PlainMessage m;
    const Exact in(frame);
    EXPECT_EQ(m.decode(in.span(), 0), static_cast<int>(frame.size()));
    EXPECT_EQ(m.command, ServerMessageBlock::SMB_COM_NEGOTIATE);
    EXPECT_EQ(m.errorCode, 0);
    EXPECT_EQ(m.wordCount, 17);
    ASSERT_EQ(m.seenWords.size(), 34u);
    EXPECT_EQ(m.seenWords[0] | m.seenWords[1] << 8, 0);  // dialect index
    EXPECT_EQ(m.seenWords[2], 0x03);                     // security mode: user level, encrypted passwords
    EXPECT_EQ(m.byteCount, static_cast<int>(frame.size()) - 35 - 34);
}

TEST(ServerMessageBlock, WordCountsOfAtLeast0x80AreUnsigned) {
    Frame f(0x2B);
    f.u8(0x80);
    for (int i = 0; i < 0x100; ++i) f.u8(i);
    f.u16(0);
    PlainMessage m;
    const Exact in(f.b);
    EXPECT_EQ(m.decode(in.span(), 0), 32 + 1 + 256 + 2);
    EXPECT_EQ(m.wordCount, 128);
}

TEST(ServerMessageBlock, RefusesCountsThatPassTheMessageEnd) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    const Bytes header = Frame(0x2B).b;
    auto with = [&](Bytes tail) {
        Bytes b = header;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"header cut", Bytes(header.begin(), header.begin() + 20)},
        {"no word count", header},
        {"words cut", with({0x05, 1, 2, 3, 4})},
        {"byte count missing", with({0x01, 1, 2})},
        {"byte count cut", with({0x01, 1, 2, 0x05})},
        {"bytes cut", with({0x00, 0x0A, 0x00, 1, 2, 3})},
        {"largest counts", with({0xFF, 1, 2, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainMessage m;
        const Exact in(c.frame);
        try {
            m.decode(in.span(), 0);
            ADD_FAILURE() << "accepted";
        } catch (const cls::io::IOException& e) {
            EXPECT_NE(std::string(e.what()).find("Malformed SMB message"), std::string::npos) << e.what();
        }
    }
}

TEST(ServerMessageBlock, DecodingStartsAtTheGivenIndex) {
    Frame f(0x2B, 0, 0x98, 0, 0, 0, 0, 77);
    f.u8(0).u16(0);
    Bytes buf = {0, 0, 0, static_cast<std::uint8_t>(f.size())};
    buf.insert(buf.end(), f.b.begin(), f.b.end());
    CifsComBlankResponse m;
    const Exact in(buf);
    EXPECT_EQ(m.decode(in.span(), 4), 35);
    EXPECT_EQ(m.headerStart, 4);
    EXPECT_EQ(m.mid, 77);
}

TEST(ServerMessageBlock, EqualityAndHashAreTheMultiplexIdentifier) {
    PlainMessage a(ServerMessageBlock::SMB_COM_ECHO);
    CifsComBlankResponse b;
    a.mid = b.mid = 4711;
    EXPECT_TRUE(a.equals(&b));
    EXPECT_TRUE(b.equals(&a));
    EXPECT_EQ(a.hashCode(), 4711u);
    b.mid = 4712;
    EXPECT_FALSE(a.equals(&b));
}

TEST(ServerMessageBlock, DescriptionsNameTheCommand) {
    PlainMessage write(ServerMessageBlock::SMB_COM_WRITE);
    const std::string pid = std::to_string(ServerMessageBlock::PID());
    EXPECT_EQ(write.toString(), "command=UNKNOWN,received=false,errorCode=0,flags=0x0018,flags2=0x0000,signSeq=0,"
                                "tid=0,pid=" + pid + ",uid=0,mid=0,wordCount=0,byteCount=0");
    CifsComBlankResponse blank;
    blank.command = ServerMessageBlock::SMB_COM_NT_TRANSACT_SECONDARY;
    EXPECT_EQ(blank.toString().rfind("CifsCmdBlankResponse[command=SMB_COM_NT_TRANSACT_SECONDARY,", 0), 0u);
    EXPECT_EQ(blank.toString().back(), ']');
    EXPECT_STREQ(ServerMessageBlock::commandName(0x99), "UNKNOWN");
}

// ---------------------------------------------------------------------------------------------
// Strings

TEST(ServerMessageBlockStrings, UnicodeIsAlignedToTheHeaderStart) {
    PlainMessage m;
    m.headerStart = 4;
    Bytes buf(32, 0xEE);
    EXPECT_EQ(m.writeString("ab", buf, 9, true), 7);  // 9 - 4 is odd: one pad byte
    EXPECT_EQ(smbtest::hex(std::span(buf).subspan(9, 8)), "00 61 00 62 00 00 00 EE");
    EXPECT_EQ(m.writeString("é😀", buf, 10, true), 8);  // even: no pad; a surrogate pair
    EXPECT_EQ(smbtest::hex(std::span(buf).subspan(10, 8)), "E9 00 3D D8 00 DE 00 00");

    m.useUnicode = true;
    EXPECT_EQ(m.stringWireLength("abc", 5), 9);
    EXPECT_EQ(m.stringWireLength("abc", 4), 8);
    EXPECT_EQ(m.stringWireLength("😀", 4), 6);

    const Bytes wire = {0xEE, 0x00, 'h', 0x00, 'i', 0x00, 0x00, 0x00};
    m.headerStart = 0;
    EXPECT_EQ(m.readString(Exact(wire).span(), 1), "hi");  // 1 is odd: the pad is skipped
}

TEST(ServerMessageBlockStrings, OemUsesTheConfiguredSet) {
    PlainMessage m;
    Bytes buf(16, 0xEE);
    EXPECT_EQ(m.writeString("abc", buf, 3, false), 4);
    EXPECT_EQ(smbtest::hex(std::span(buf).subspan(3, 5)), "61 62 63 00 EE");
    EXPECT_EQ(m.writeString("né", buf, 0, false), 3);  // US-ASCII has no é
    EXPECT_EQ(smbtest::hex(std::span(buf).first(3)), "6E 3F 00");
    EXPECT_EQ(m.stringWireLength("abc", 5), 4);

    const Bytes wire = {'a', 'b', 'c', 0x00, 'z'};
    EXPECT_EQ(m.readString(Exact(wire).span(), 0, 256, false), "abc");
    EXPECT_EQ(m.readStringLength(Exact(wire).span(), 0, 10), 3);
}

TEST(ServerMessageBlockStrings, UnterminatedStringsFail) {
    PlainMessage m;
    Bytes longText(300, 'a');
    longText.push_back(0);
    const Exact longIn(longText);
    // Longer than allowed, inside the message: the string's own failure.
    EXPECT_THROW(
        {
            try {
                m.readString(longIn.span(), 0, 256, false);
            } catch (const cls::RuntimeException& e) {
                EXPECT_STREQ(e.what(), "cls.RuntimeException: zero termination not found");
                throw;
            }
        },
        cls::RuntimeException);
    EXPECT_EQ(m.readString(longIn.span(), 0, 300, false).size(), 300u);

    // The message ends before the terminator: a malformed message.
    const Bytes cut = {'a', 'b', 'c'};
    EXPECT_THROW(m.readString(Exact(cut).span(), 0, 256, false), cls::io::IOException);
    const Bytes cutUnicode = {'a', 0, 'b', 0, 'c'};
    EXPECT_THROW(m.readString(Exact(cutUnicode).span(), 0, 256, true), cls::io::IOException);
    EXPECT_THROW(m.readStringLength(Exact(cut).span(), 0, 256), cls::io::IOException);
    EXPECT_THROW(m.readString(Exact(cut).span(), 3, 256, false), cls::io::IOException);

    try {
        m.readStringLength(longIn.span(), 0, 10);
        ADD_FAILURE() << "accepted";
    } catch (const cls::RuntimeException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cls.RuntimeException: zero termination not found: command=", 0), 0u);
    }
}

TEST(ServerMessageBlockStrings, BoundedFormStopsAtTheEnd) {
    PlainMessage m;
    const Bytes oem = {'s', 'a', 'm', 'b', 'a', 'X', 'Y'};
    EXPECT_EQ(m.readString(Exact(oem).span(), 0, 5, 256, false), "samba");
    EXPECT_EQ(m.readString(Exact(oem).span(), 0, 99, 256, false), "sambaXY");  // never past the message
    const Bytes uni = {'o', 0, 'k', 0, 0, 0, 'n', 0, 'o', 0};
    EXPECT_EQ(m.readString(Exact(uni).span(), 0, 10, 256, true), "ok");
    EXPECT_EQ(m.readString(Exact(uni).span(), 6, 10, 256, true), "no");
    EXPECT_EQ(m.readString(Exact(uni).span(), 6, 9, 256, true), "n");
    EXPECT_EQ(m.readString(Exact(uni).span(), 10, 10, 256, true), "");
    // maxLen + 1 (OEM) or + 2 (Unicode) bytes may precede the end.
    EXPECT_EQ(m.readString(Exact(oem).span(), 0, 7, 6, false), "sambaXY");
    EXPECT_THROW(m.readString(Exact(oem).span(), 0, 7, 5, false), cls::RuntimeException);
}

// ---------------------------------------------------------------------------------------------
// Integers and times

TEST(ServerMessageBlockTimes, FileTimeConversions) {
    Bytes buf(8, 0xEE);
    ServerMessageBlock::writeTime(0, buf, 0);
    EXPECT_EQ(smbtest::hex(buf), "00 00 00 00 00 00 00 00");
    const Bytes epoch = {0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01};  // 116444736000000000
    EXPECT_EQ(ServerMessageBlock::readTime(Exact(epoch).span(), 0), 0);

    const std::int64_t y2k = 946684800000LL;  // 2000-01-01T00:00:00Z
    ServerMessageBlock::writeTime(y2k, buf, 0);
    EXPECT_EQ(smbtest::hex(buf), "00 40 6D 25 EB 53 BF 01");  // 125911584000000000
    EXPECT_EQ(ServerMessageBlock::readTime(Exact(buf).span(), 0), y2k);
    EXPECT_THROW(ServerMessageBlock::readTime(Exact(Bytes(7, 0)).span(), 0), cls::io::IOException);
}

TEST(ServerMessageBlockTimes, UnixTimes) {
    Bytes buf(4, 0);
    for (std::int64_t t : {std::int64_t{0}, std::int64_t{-1}}) {
        ServerMessageBlock::writeUTime(t, buf, 0);
        EXPECT_EQ(smbtest::hex(buf), "FF FF FF FF");
    }
    const Bytes negative = {0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(ServerMessageBlock::readUTime(Exact(negative).span(), 0), -2147483648000LL);
    const Bytes y2k = {0x80, 0x43, 0x6D, 0x38};  // 946684800
    EXPECT_EQ(ServerMessageBlock::readUTime(Exact(y2k).span(), 0), 946684800000LL);
}

TEST(ServerMessageBlockTimes, UnixTimeWithoutDaylightSavingIsWrittenAsIs) {
    bhtest::EnvGuard tz("TZ", "UTC0");
    ::tzset();
    Bytes buf(4, 0);
    ServerMessageBlock::writeUTime(946684800999LL, buf, 0);
    EXPECT_EQ(smbtest::hex(buf), "80 43 6D 38");
}

TEST(ServerMessageBlockTimes, UnixTimeIsCorrectedForDaylightSaving) {
    bhtest::EnvGuard tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    ::tzset();
    const std::int64_t summer = 1625140800000LL;  // 2021-07-01T12:00:00Z, daylight saving time
    const std::int64_t winter = 1610712000000LL;  // 2021-01-15T12:00:00Z
    const time_t now = ::time(nullptr);
    struct tm parts {};
    ::localtime_r(&now, &parts);
    const bool nowInDst = parts.tm_isdst > 0;

    Bytes buf(4, 0);
    ServerMessageBlock::writeUTime(summer, buf, 0);
    const std::int64_t summerWritten = ServerMessageBlock::readUTime(Exact(buf).span(), 0);
    ServerMessageBlock::writeUTime(winter, buf, 0);
    const std::int64_t winterWritten = ServerMessageBlock::readUTime(Exact(buf).span(), 0);
    if (nowInDst) {
        EXPECT_EQ(summerWritten, summer);
        EXPECT_EQ(winterWritten, winter - 3600000);
    } else {
        EXPECT_EQ(summerWritten, summer + 3600000);
        EXPECT_EQ(winterWritten, winter);
    }
}

TEST(ServerMessageBlockIntegers, LittleEndianReadsAndTheirBounds) {
    const Bytes b = {0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80};
    const Exact in(b);
    EXPECT_EQ(ServerMessageBlock::readInt2(in.span(), 0), 0xFFFE);
    EXPECT_EQ(ServerMessageBlock::readInt4(in.span(), 0), -2);
    EXPECT_EQ(ServerMessageBlock::readInt8(in.span(), 0), static_cast<std::int64_t>(0x80000001FFFFFFFEull));
    EXPECT_THROW(ServerMessageBlock::readInt2(in.span(), 7), cls::io::IOException);
    EXPECT_THROW(ServerMessageBlock::readInt4(in.span(), -1), cls::io::IOException);
    Bytes out(3, 0);
    EXPECT_THROW(ServerMessageBlock::writeInt4(1, out, 0), cls::IndexOutOfBoundsException);
}
