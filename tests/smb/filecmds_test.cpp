// File command codecs: request layouts, the flag mappings of the two opens, response decoding
// with short or inconsistent replies refused, READ_ANDX data placement and the chain limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/ConfigKeys.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/System.hpp"
#include "smb/cmd/CifsCmdClose.hpp"
#include "smb/cmd/CifsCmdCreateDirectory.hpp"
#include "smb/cmd/CifsCmdDelete.hpp"
#include "smb/cmd/CifsCmdDeleteDirectory.hpp"
#include "smb/cmd/CifsCmdFileCodec.hpp"
#include "smb/cmd/CifsCmdNTCreateAndX.hpp"
#include "smb/cmd/CifsCmdNTCreateAndXResponse.hpp"
#include "smb/cmd/CifsCmdOpenAndX.hpp"
#include "smb/cmd/CifsCmdOpenAndXResponse.hpp"
#include "smb/cmd/CifsCmdQueryInformation.hpp"
#include "smb/cmd/CifsCmdQueryInformationResponse.hpp"
#include "smb/cmd/CifsCmdReadAndX.hpp"
#include "smb/cmd/CifsCmdReadAndXResponse.hpp"
#include "smb/cmd/CifsCmdRename.hpp"
#include "smb/cmd/CifsCmdWrite.hpp"
#include "smb/cmd/CifsCmdWriteAndX.hpp"
#include "smb/cmd/CifsCmdWriteAndXResponse.hpp"
#include "smb/cmd/CifsCmdWriteResponse.hpp"
#include "smb/wire/SmbFraming.hpp"
#include "tests/smb/smb_wire_helpers.hpp"

using namespace rivorido;
using smbtest::ByteVec;
using smbtest::Exact;
using smbtest::Frame;
using smbtest::hex;

namespace {

constexpr int kAt = 4;                   // where the transport encodes
constexpr int kWords = kAt + 32 + 1;     // first parameter word of a plain message
constexpr int kOwnWords = kAt + 32 + 5;  // first own word of an AndX message

// Encodes at index 4 and returns the buffer cut to the message.
ByteVec encode(ServerMessageBlock& m, bool unicode) {
    m.useUnicode = unicode;
    ByteVec buf(1024, 0xCC);
    const int n = m.encode(buf, kAt);
    buf.resize(static_cast<std::size_t>(kAt + n));
    return buf;
}

std::string slice(const ByteVec& v, int from, int n) {
    return hex(std::span<const std::uint8_t>(v).subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(n)));
}

ByteVec zeros(int n) { return ByteVec(static_cast<std::size_t>(n), 0); }

void expectMalformed(ServerMessageBlock& m, const ByteVec& frame, const char* what) {
    const Exact in(frame);
    try {
        m.decode(in.span(), 0);
        ADD_FAILURE() << what << ": accepted";
    } catch (const cls::io::IOException& e) {
        EXPECT_NE(std::string(e.what()).find("Malformed SMB message"), std::string::npos) << what << ": " << e.what();
    }
}

// A READ_ANDX answer: 12 words, then the byte count, `pad` pad bytes and the data.
ByteVec readAnswer(int dataLength, int dataOffset, const ByteVec& data, int pad = 1, int wordCount = 12) {
    Frame f(ServerMessageBlock::SMB_COM_READ_ANDX);
    f.u8(wordCount).u8(0xFF).u8(0).u16(0);
    ByteVec own = zeros(wordCount * 2 - 4);
    if (own.size() >= 10) {
        own[2] = 0x00;
        own[6] = static_cast<std::uint8_t>(dataLength);
        own[7] = static_cast<std::uint8_t>(dataLength >> 8);
        own[8] = static_cast<std::uint8_t>(dataOffset);
        own[9] = static_cast<std::uint8_t>(dataOffset >> 8);
    }
    f.raw(own).u16(pad + static_cast<int>(data.size()));
    for (int i = 0; i < pad; ++i) f.u8(0);
    f.raw(data);
    return f.b;
}

}  // namespace

TEST(FileCmdFlags, OpenFunctionAndCreateDisposition) {
    struct Case {
        int flags, openFunction, disposition;
    };
    const Case cases[] = {{0x52, 0x12, 5}, {0x16, 0x11, 3}, {0x11, 0x11, 3}, {0x17, 0x11, 3}, {0x01, 0x01, 1},
                          {0x20, 0x01, 1}, {0x30, 0x10, 2}, {0x40, 0x02, 4}};
    for (const Case& c : cases) {
        CifsCmdOpenAndX open("\\f", 0, c.flags, nullptr);
        CifsCmdNTCreateAndX create("\\f", c.flags, 0, 0, 0, 0, nullptr);
        EXPECT_EQ(open.openFunction, c.openFunction) << c.flags;
        EXPECT_EQ(create.createDisposition, c.disposition) << c.flags;
    }
}

TEST(FileCmdFlags, OpenAccessAndCreateOptions) {
    const int access[][2] = {{0, 0x40}, {1, 0x40}, {2, 0x42}, {3, 0x42}};
    for (const auto& a : access) EXPECT_EQ(CifsCmdOpenAndX("\\f", a[0], 0, nullptr).desiredAccess, a[1]) << a[0];
    const int options[][2] = {{0, 0x40}, {0x842, 0x842}, {0x01, 0x01}};
    for (const auto& o : options) {
        EXPECT_EQ(CifsCmdNTCreateAndX("\\f", 1, 0, 0, 0, o[0], nullptr).createOptions, o[1]) << o[0];
    }
    EXPECT_EQ(CifsCmdNTCreateAndX("\\f", 1, 0x20000, 0, 0, 0, nullptr).desiredAccess, 0x20089);
}

TEST(FileCmdOpenAndX, RequestLayout) {
    CifsCmdOpenAndX req("\\a", 2, 0x52, nullptr);
    const ByteVec w = encode(req, true);
    EXPECT_EQ(w[kAt + 4], 0x2D);
    EXPECT_EQ(w[kAt + 32], 15);
    EXPECT_EQ(slice(w, kOwnWords, 26),
              "00 00 42 00 16 00 00 00 00 00 00 00 12 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // Byte count 7: the 0x00 of the old open, then "\a" in UTF-16LE (already even: no alignment byte).
    EXPECT_EQ(slice(w, kOwnWords + 26, 9), "07 00 00 5C 00 61 00 00 00");
    EXPECT_NE(req.toString().find(",desiredAccess=0x0042,searchAttributes=0x0016"), std::string::npos);
}

TEST(FileCmdNTCreateAndX, RequestLayoutAndNameLength) {
    for (const bool unicode : {true, false}) {
        SCOPED_TRACE(unicode);
        CifsCmdNTCreateAndX req("\\a.txt", 0x52, 0x02, 0x07, 0x80, 0, nullptr);
        const ByteVec w = encode(req, unicode);
        EXPECT_EQ(w[kAt + 32], 24);
        const int nameLength = w[kOwnWords + 1] | (w[kOwnWords + 2] << 8);
        EXPECT_EQ(nameLength, unicode ? 12 : 7);
        EXPECT_EQ(slice(w, kOwnWords + 3, 41),
                  "00 00 00 00 00 00 00 00 8B 00 00 00 00 00 00 00 00 00 00 00 80 00 00 00 07 00 00 00 "
                  "05 00 00 00 40 00 00 00 02 00 00 00 03");
        // Unicode: the byte count, one alignment byte (odd position), then the name.
        const int bytesAt = kOwnWords + 44 + 2;
        EXPECT_EQ(slice(w, bytesAt, 3), unicode ? "00 5C 00" : "5C 61 2E");
    }
}

TEST(FileCmdReadAndX, RequestLayoutWithLargeOffset) {
    CifsCmdReadAndX req(0x1234, 0x123456789LL, 4096, nullptr);
    const ByteVec w = encode(req, false);
    EXPECT_EQ(w[kAt + 32], 12);
    EXPECT_EQ(slice(w, kOwnWords, 22), "34 12 89 67 45 23 00 10 00 10 FF FF FF FF 00 00 01 00 00 00 00 00");
    req.setParam(7, 10, 1024);
    EXPECT_EQ(req.minCount, 1024);
    EXPECT_EQ(req.toString().substr(0, 16), "CifsCmdReadAndX[");
}

TEST(FileCmdReadAndX, DefaultBatchLimits) {
    CifsCmdReadAndX read(1, 0, 10, nullptr);
    CifsCmdWriteAndX write;
    CifsCmdOpenAndX open("\\f", 0, 1, nullptr);
    EXPECT_EQ(read.getBatchLimit(ServerMessageBlock::SMB_COM_CLOSE), 1);
    EXPECT_EQ(read.getBatchLimit(ServerMessageBlock::SMB_COM_READ_ANDX), 0);
    EXPECT_EQ(write.getBatchLimit(ServerMessageBlock::SMB_COM_READ_ANDX), 1);
    EXPECT_EQ(write.getBatchLimit(ServerMessageBlock::SMB_COM_CLOSE), 1);
    EXPECT_EQ(write.getBatchLimit(ServerMessageBlock::SMB_COM_WRITE_ANDX), 0);
    EXPECT_EQ(open.getBatchLimit(ServerMessageBlock::SMB_COM_READ_ANDX), 1);
    EXPECT_EQ(open.getBatchLimit(ServerMessageBlock::SMB_COM_CLOSE), 0);
    EXPECT_EQ(CifsCmdNTCreateAndX("\\f", 1, 0, 0, 0, 0, nullptr).getBatchLimit(ServerMessageBlock::SMB_COM_READ_ANDX),
              0);
}

TEST(FileCmdReadAndX, ConfiguredBatchLimits) {
    cls::System::setProperty(config::READ_AND_X_CLOSE, "0");
    cls::System::setProperty(config::WRITE_AND_X_READ_AND_X, "-2");
    cls::System::setProperty(config::WRITE_AND_X_CLOSE, "300");  // not a signed byte: default
    cls::System::setProperty(config::OPEN_AND_X_READ_AND_X, "3");
    EXPECT_EQ(CifsCmdReadAndX().getBatchLimit(ServerMessageBlock::SMB_COM_CLOSE), 0);
    EXPECT_EQ(CifsCmdWriteAndX().getBatchLimit(ServerMessageBlock::SMB_COM_READ_ANDX), -2);
    EXPECT_EQ(CifsCmdWriteAndX().getBatchLimit(ServerMessageBlock::SMB_COM_CLOSE), 1);
    EXPECT_EQ(CifsCmdOpenAndX("\\f", 0, 1, nullptr).getBatchLimit(ServerMessageBlock::SMB_COM_READ_ANDX), 3);

    // A limit of 0 cuts the chain: the CLOSE is not sent.
    auto close = std::make_shared<CifsCmdClose>(1, 0);
    CifsCmdReadAndX read(1, 0, 10, close);
    const ByteVec w = encode(read, false);
    EXPECT_EQ(slice(w, kAt + 33, 4), "FF 00 DE DE");
    EXPECT_EQ(read.andx, nullptr);
}

TEST(FileCmdReadAndX, CloseRidesBehindWithinTheLimit) {
    if (!ServerMessageBlock::USE_BATCHING()) GTEST_SKIP() << "batching switched off";
    auto close = std::make_shared<CifsCmdClose>(0x0102, 0);
    CifsCmdReadAndX read(0x0102, 0, 10, close);
    const ByteVec w = encode(read, false);
    EXPECT_EQ(w[kAt + 33], 0x04);
    const int offset = w[kAt + 35] | (w[kAt + 36] << 8);
    EXPECT_EQ(offset, 32 + 1 + 24 + 2);
    EXPECT_EQ(slice(w, kAt + offset, 9), "03 02 01 FF FF FF FF 00 00");
}

TEST(FileCmdWriteAndX, AloneHasOnePadByteAndDataAt64) {
    const ByteVec data{1, 2, 3, 4, 5, 6};
    CifsCmdWriteAndX req(0x0A0B, 0x100000010LL, 9, data, 2, 3, nullptr);
    const ByteVec w = encode(req, false);
    EXPECT_EQ(w[kAt + 32], 14);
    EXPECT_EQ(req.pad, 1);
    EXPECT_EQ(req.dataOffset, 64);
    EXPECT_EQ(slice(w, kOwnWords, 24), "0B 0A 10 00 00 00 FF FF FF FF 00 00 09 00 00 00 03 00 40 00 01 00 00 00");
    EXPECT_EQ(slice(w, kOwnWords + 24, 6), "04 00 EE 03 04 05");
    EXPECT_EQ(w.size(), static_cast<std::size_t>(kAt + 64 + 3));
    EXPECT_EQ(w[kAt + 64], 3);
}

TEST(FileCmdWriteAndX, SetParamRefillsAndDropsTheSignature) {
    const ByteVec data(100, 0x5A);
    CifsCmdWriteAndX req;
    struct NoSigner : MessageSigner {
        void sign(std::span<std::uint8_t>, int, int, ServerMessageBlock&, ServerMessageBlock*) override {}
    };
    req.digest = std::make_shared<NoSigner>();
    req.setParam(1, 0, 0, data, 90, 10);
    EXPECT_EQ(req.digest, nullptr);
    EXPECT_EQ(req.dataLength, 10);
    EXPECT_THROW(req.setParam(1, 0, 0, data, 95, 10), cls::IllegalArgumentException);
    EXPECT_THROW(req.setParam(1, 0, 0, data, -1, 1), cls::IllegalArgumentException);
    const ByteVec big(0x10000, 0);
    EXPECT_THROW(req.setParam(1, 0, 0, big, 0, 0x10000), cls::IllegalArgumentException);
}

TEST(FileCmdWrite, RequestLayoutKeepsTheLowOffset) {
    const ByteVec data{9, 8, 7};
    CifsCmdWrite req(0x0102, 0x100000005LL, 4, data, 1, 2);
    const ByteVec w = encode(req, false);
    EXPECT_EQ(w[kAt + 4], 0x0B);
    EXPECT_EQ(slice(w, kAt + 32, 1 + 10 + 2 + 5), "05 02 01 02 00 05 00 00 00 04 00 05 00 01 02 00 08 07");
    EXPECT_THROW(req.setParam(1, 0, 0, data, 2, 2), cls::IllegalArgumentException);
}

TEST(FileCmdClose, ZeroTimeIsSentAsAllOnes) {
    CifsCmdClose req(0x0304, 0);
    const ByteVec w = encode(req, false);
    EXPECT_EQ(slice(w, kAt + 32, 9), "03 04 03 FF FF FF FF 00 00");
    EXPECT_EQ(req.toString().substr(0, 13), "CifsCmdClose[");
}

TEST(FileCmdPath, RequestLayouts) {
    struct Case {
        std::shared_ptr<ServerMessageBlock> m;
        int command;
        std::string body;  // from the word count on
    };
    const std::vector<Case> cases = {
        {std::make_shared<CifsCmdDelete>("\\x"), 0x06, "01 06 00 04 00 04 5C 78 00"},
        {std::make_shared<CifsCmdDeleteDirectory>("\\x"), 0x01, "00 04 00 04 5C 78 00"},
        {std::make_shared<CifsCmdCreateDirectory>("\\x"), 0x00, "00 04 00 04 5C 78 00"},
        {std::make_shared<CifsCmdQueryInformation>("\\x"), 0x08, "00 04 00 04 5C 78 00"},
        {std::make_shared<CifsCmdRename>("\\a", "\\b"), 0x07, "01 16 00 08 00 04 5C 61 00 04 5C 62 00"},
    };
    for (const Case& c : cases) {
        const ByteVec w = encode(*c.m, false);
        EXPECT_EQ(w[kAt + 4], c.command);
        EXPECT_EQ(slice(w, kAt + 32, static_cast<int>(w.size()) - kAt - 32), c.body) << c.m->toString();
    }
}

TEST(FileCmdPath, UnicodeRenameHasTheExtraZero) {
    CifsCmdRename req("\\a", "\\b");
    const ByteVec w = encode(req, true);
    // Bytes start at the odd offset 37 from the header: 04, the old name at 38 (even: no
    // alignment byte), 04, the extra 00, then the new name at the even offset 46.
    EXPECT_EQ(slice(w, kWords + 2, 2), "0F 00");
    EXPECT_EQ(slice(w, kWords + 4, 15), "04 5C 00 61 00 00 00 04 00 5C 00 62 00 00 00");
    EXPECT_EQ(w.size(), static_cast<std::size_t>(kWords + 4 + 15));
}

TEST(FileCmdReadAndXResponse, DecodesAndPlacesTheDataAtTheTargetOffset) {
    const ByteVec data{0xA1, 0xA2, 0xA3};
    const ByteVec answer = readAnswer(3, 60, data);
    std::vector<std::uint8_t> dest(8, 0);
    CifsCmdReadAndXResponse rsp(dest, 4);
    const Exact in(answer);
    rsp.decode(in.span(), 0);
    EXPECT_EQ(rsp.dataLength, 3);
    EXPECT_EQ(rsp.dataOffset, 60);
    placeReadAndXData(rsp, in.span());
    EXPECT_EQ(hex(dest), "00 00 00 00 A1 A2 A3 00");

    // No room behind `off`: refused, nothing copied.
    std::vector<std::uint8_t> small(4, 0);
    rsp.setParam(small, 2);
    rsp.decode(in.span(), 0);
    EXPECT_THROW(placeReadAndXData(rsp, in.span()), cls::io::IOException);
    EXPECT_EQ(hex(small), "00 00 00 00");
    rsp.setParam(small, 9);
    EXPECT_TRUE(rsp.readAndXDestination().empty());
}

TEST(FileCmdReadAndXResponse, RefusesInconsistentDataPlacement) {
    const ByteVec data{1, 2, 3, 4};
    struct Case {
        const char* what;
        ByteVec frame;
    };
    ByteVec truncated = readAnswer(4, 60, data);
    truncated.resize(truncated.size() - 1);
    ByteVec pastEnd = readAnswer(5, 60, data);
    const std::vector<Case> cases = {
        {"short words", readAnswer(0, 0, {}, 0, 11)},
        {"data inside the byte count", readAnswer(4, 58, data)},
        {"more than three pad bytes", readAnswer(4, 63, data, 4)},
        {"data past the message end", pastEnd},
        {"message shorter than its byte count", truncated},
    };
    for (const Case& c : cases) {
        CifsCmdReadAndXResponse rsp;
        expectMalformed(rsp, c.frame, c.what);
    }
    // Pad of 0 and of 3 are fine.
    for (const int pad : {0, 3}) {
        CifsCmdReadAndXResponse rsp;
        const Exact in(readAnswer(4, 59 + pad, data, pad));
        EXPECT_NO_THROW(rsp.decode(in.span(), 0)) << pad;
    }
}

TEST(FileCmdReadAndXResponse, ReuseClearsThePreviousAnswer) {
    CifsCmdReadAndXResponse rsp;
    const Exact first(readAnswer(2, 60, {7, 7}));
    rsp.decode(first.span(), 0);
    ASSERT_EQ(rsp.dataLength, 2);
    Frame err(ServerMessageBlock::SMB_COM_READ_ANDX, 0xC0000008u);
    err.u8(0).u16(0);
    const Exact second(err.b);
    rsp.decode(second.span(), 0);
    EXPECT_EQ(rsp.dataLength, 0);
    EXPECT_EQ(rsp.dataOffset, 0);
}

namespace {

// An NT_CREATE_ANDX answer announcing `wordCount` words and carrying `carried` words, then two bytes.
ByteVec createAnswer(int wordCount, int carried) {
    Frame f(ServerMessageBlock::SMB_COM_NT_CREATE_ANDX);
    f.u8(wordCount).u8(0xFF).u8(0).u16(0);
    f.u8(2).u16(0x4001).u32(1);
    f.u32(0xD53E8000u).u32(0x019DB1DE);  // 1970-01-01 as FILETIME
    for (int i = 0; i < 3; ++i) f.u32(0).u32(0);
    f.u32(0x80A1).u32(4096).u32(0).u32(1000).u32(0).u16(0).u16(0).u8(0x01);
    for (int i = 0; i < carried * 2 - 4 - 64; ++i) f.u8(0x33);
    f.u16(2).u8(0xAB).u8(0xCD);
    return f.b;
}

}  // namespace

TEST(FileCmdNTCreateAndXResponse, DecodesTheFixedAndTheExtendedForms) {
    for (const auto& [announced, carried] : {std::pair{34, 34}, std::pair{42, 50}}) {
        SCOPED_TRACE(announced);
        CifsCmdNTCreateAndXResponse rsp;
        const ByteVec frame = createAnswer(announced, carried);
        const Exact in(frame);
        EXPECT_EQ(rsp.decode(in.span(), 0), static_cast<int>(frame.size()));
        EXPECT_EQ(rsp.byteCount, 2);
        EXPECT_EQ(rsp.oplockLevel, 2);
        EXPECT_EQ(rsp.fid, 0x4001);
        EXPECT_EQ(rsp.creationTime, 0);
        EXPECT_EQ(rsp.extFileAttributes & 0x7FFF, 0x00A1);
        EXPECT_EQ(rsp.allocationSize, 4096);
        EXPECT_EQ(rsp.endOfFile, 1000);
        EXPECT_TRUE(rsp.directory);
        EXPECT_EQ(rsp.isExtended, announced == 42);
    }
}

TEST(FileCmdNTCreateAndXResponse, RefusesShortOrMissingWords) {
    {
        CifsCmdNTCreateAndXResponse rsp;
        ByteVec frame = createAnswer(33, 34);
        expectMalformed(rsp, frame, "33 words");
    }
    {
        // Extended form announced, but the 8 extra words are not there.
        CifsCmdNTCreateAndXResponse rsp;
        ByteVec frame = createAnswer(42, 42);
        frame.resize(frame.size() - 4);
        expectMalformed(rsp, frame, "missing extension");
    }
    {
        // Asked for the extended form, the server sent the plain one: read as it is.
        CifsCmdNTCreateAndXResponse rsp;
        rsp.isExtended = true;
        const Exact in(createAnswer(34, 34));
        rsp.decode(in.span(), 0);
        EXPECT_EQ(rsp.byteCount, 2);
    }
}

TEST(FileCmdOpenAndXResponse, DecodesAndRefusesShortWords) {
    Frame f(ServerMessageBlock::SMB_COM_OPEN_ANDX);
    f.u8(15).u8(0xFF).u8(0).u16(0);
    f.u16(0x0777).u16(0x20).u32(0).u32(1234).u16(2).u16(0).u16(0).u16(1).u32(0x99).u16(0).u16(0);
    CifsCmdOpenAndXResponse rsp;
    const Exact in(f.b);
    rsp.decode(in.span(), 0);
    EXPECT_EQ(rsp.fid, 0x0777);
    EXPECT_EQ(rsp.fileAttributes, 0x20);
    EXPECT_EQ(rsp.dataSize, 1234);
    EXPECT_EQ(rsp.action, 1);
    EXPECT_EQ(rsp.serverFid, 0x99);

    Frame s(ServerMessageBlock::SMB_COM_OPEN_ANDX);
    s.u8(14).u8(0xFF).u8(0).u16(0).raw(zeros(24)).u16(0);
    CifsCmdOpenAndXResponse shortRsp;
    expectMalformed(shortRsp, s.b, "14 words");
}

TEST(FileCmdWriteResponses, CountIsUnsignedAndNotCarriedOver) {
    Frame andx(ServerMessageBlock::SMB_COM_WRITE_ANDX);
    andx.u8(6).u8(0xFF).u8(0).u16(0).u16(0xFFFE).raw(zeros(6)).u16(0);
    Frame plain(ServerMessageBlock::SMB_COM_WRITE);
    plain.u8(1).u16(0x8001).u16(0);
    CifsCmdWriteAndXResponse a;
    CifsCmdWriteResponse p;
    const Exact ia(andx.b), ip(plain.b);
    a.decode(ia.span(), 0);
    p.decode(ip.span(), 0);
    EXPECT_EQ(a.count, 0xFFFE);
    EXPECT_EQ(p.count, 0x8001);

    // A reply without own words leaves no stale count.
    Frame bare(ServerMessageBlock::SMB_COM_WRITE_ANDX);
    bare.u8(2).u8(0xFF).u8(0).u16(0).u16(0);
    const Exact ib(bare.b);
    a.decode(ib.span(), 0);
    EXPECT_EQ(a.count, 0);
}

TEST(FileCmdQueryInformationResponse, DecodeCases) {
    {
        Frame f(ServerMessageBlock::SMB_COM_QUERY_INFORMATION);
        f.u8(0).u16(0);
        CifsCmdQueryInformationResponse rsp(3600000);
        const Exact in(f.b);
        rsp.decode(in.span(), 0);
        EXPECT_EQ(rsp.getAttributes(), 0);
        EXPECT_EQ(rsp.getSize(), 0);
        EXPECT_EQ(rsp.lastWriteTime, 0);
    }
    {
        Frame f(ServerMessageBlock::SMB_COM_QUERY_INFORMATION);
        f.u8(10).u16(0x21).u32(1000).u32(0xFFFFFFFFu).raw(zeros(10)).u16(0);
        CifsCmdQueryInformationResponse rsp(3600000);
        const Exact in(f.b);
        rsp.decode(in.span(), 0);
        EXPECT_EQ(rsp.getAttributes(), 0x21);
        EXPECT_EQ(rsp.getSize(), 4294967295LL);
        EXPECT_EQ(rsp.getLastWriteTime(), 1000 * 1000LL + 3600000);
        EXPECT_EQ(rsp.getCreateTime(), rsp.getLastWriteTime());
        EXPECT_NE(rsp.toString().find(",fileAttributes=0x0021,"), std::string::npos);
    }
    {
        Frame f(ServerMessageBlock::SMB_COM_QUERY_INFORMATION);
        f.u8(5).raw(zeros(10)).u16(0);
        CifsCmdQueryInformationResponse rsp(0);
        expectMalformed(rsp, f.b, "5 words");
    }
}
