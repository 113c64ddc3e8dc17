// SMB1 message signing against an independent MD5 (OpenSSL): the signature of a request, the
// sequence numbers of request/response pairs, the bypass text, verification of answers (a
// tampered one, a wrong sequence, READ_ANDX data hashed from the caller's array, a warning
// status), and that no key material reaches a description or the log.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "net/LogStream.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"
#include "smb/cmd/CifsCmdLogoffAndX.hpp"
#include "smb/cmd/CifsCmdSessionSetupAndX.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/conn/SigningDigest.hpp"
#include "smb/wire/SmbFraming.hpp"
#include "smb_wire_helpers.hpp"

namespace {

using rivorido::NtlmPasswordAuthentication;
using rivorido::ServerMessageBlock;
using rivorido::SigningDigest;
using smbtest::ByteVec;
using smbtest::Frame;
using smbtest::PlainMessage;

ByteVec unhex(const std::string& s) {
    ByteVec out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The published example's user session key and NTLM response ("Password", challenge
// 0123456789abcdef): together the 40-byte MAC key of a non-extended logon.
const ByteVec kUserSessionKey = unhex("d87262b0cde4b1cb7499becccdf10784");
const ByteVec kNtlmResponse = unhex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
const ByteVec kChallenge = unhex("0123456789abcdef");

ByteVec key40() {
    ByteVec k = kUserSessionKey;
    k.insert(k.end(), kNtlmResponse.begin(), kNtlmResponse.end());
    return k;
}
const ByteVec kKey16 = unhex("c5dad2544fc9799094ce1ce90bc9d03e");

ByteVec md5(const ByteVec& data) {
    ByteVec out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr), 1);
    out.resize(n);
    return out;
}

// What the signature of `message` (header at 0) must be for `seq`, computed independently.
ByteVec expectedMac(const ByteVec& key, ByteVec message, int seq) {
    std::fill(message.begin() + 14, message.begin() + 22, 0);
    for (int i = 0; i < 4; ++i) message[static_cast<std::size_t>(14 + i)] = static_cast<std::uint8_t>(seq >> (8 * i));
    ByteVec all = key;
    all.insert(all.end(), message.begin(), message.end());
    ByteVec mac = md5(all);
    mac.resize(8);
    return mac;
}

ByteVec field(const ByteVec& message, int at = 14) {
    return ByteVec(message.begin() + at, message.begin() + at + 8);
}

// Encodes `m` at index 4 of a buffer, as the transport does, and returns the message bytes.
ByteVec encode(ServerMessageBlock& m) {
    std::vector<std::uint8_t> buf(1024, 0xEE);
    const int n = m.encode(buf, 4);
    return ByteVec(buf.begin() + 4, buf.begin() + 4 + n);
}

// Puts the signature a server would compute into an answer (header at 0).
void serverSign(const ByteVec& key, ByteVec& message, int seq) {
    const ByteVec mac = expectedMac(key, message, seq);
    std::copy(mac.begin(), mac.end(), message.begin() + 14);
}

// A decoded answer of `length` bytes, waiting for sequence number `seq`.
struct Answer : PlainMessage {
    Answer(int cmd, int seq, int len) : PlainMessage(cmd) {
        signSeq = seq;
        length = len;
    }
};

TEST(SigningDigest, SignsWithMd5OverKeyAndMessageForEachKeyForm) {
    struct Case {
        const char* name;
        ByteVec key;
    };
    const Case cases[] = {{"40-byte non-extended key", key40()}, {"16-byte NTLMSSP key", kKey16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto digest = std::make_shared<SigningDigest>(c.key, false);
        for (int i = 0; i < 3; ++i) {
            PlainMessage echo(ServerMessageBlock::SMB_COM_ECHO, {0x01, 0x00}, {'p', 'i', 'n', 'g', static_cast<std::uint8_t>(i)});
            echo.mid = 7 + i;
            echo.flags2 = 0xC807;
            echo.digest = digest;
            const ByteVec wire = encode(echo);
            EXPECT_EQ(echo.signSeq, 2 * i);
            EXPECT_EQ(field(wire), expectedMac(c.key, wire, 2 * i));
            // Nothing but the signature field changed.
            PlainMessage plain(ServerMessageBlock::SMB_COM_ECHO, {0x01, 0x00}, {'p', 'i', 'n', 'g', static_cast<std::uint8_t>(i)});
            plain.mid = 7 + i;
            plain.flags2 = 0xC807;
            plain.pid = echo.pid;
            ByteVec unsignedWire = encode(plain);
            std::copy(wire.begin() + 14, wire.begin() + 22, unsignedWire.begin() + 14);
            EXPECT_EQ(unsignedWire, wire);
        }
        EXPECT_EQ(digest->getSignSequence(), 6);
    }
}

TEST(SigningDigest, CredentialFormBuildsThePublishedFortyByteKey) {
    NtlmPasswordAuthentication auth(std::string("Domain"), std::string("User"), std::string("Password"), true);
    SigningDigest fromCredential(kChallenge, auth);
    SigningDigest fromKey(key40(), false);
    EXPECT_EQ(fromCredential.keyLength(), 40u);

    rivorido::CifsCmdLogoffAndX a, b;
    a.digest = std::shared_ptr<SigningDigest>(&fromCredential, [](SigningDigest*) {});
    b.digest = std::shared_ptr<SigningDigest>(&fromKey, [](SigningDigest*) {});
    a.pid = b.pid = 1;
    const ByteVec wa = encode(a), wb = encode(b);
    EXPECT_EQ(field(wa), expectedMac(key40(), wa, 0));
    EXPECT_EQ(wa, wb);
}

TEST(SigningDigest, BypassWritesTheFixedTextOnceThenSigns) {
    auto digest = std::make_shared<SigningDigest>(kKey16, true);
    rivorido::CifsCmdLogoffAndX first, second;
    first.digest = second.digest = digest;
    const ByteVec w1 = encode(first);
    EXPECT_EQ(std::string(w1.begin() + 14, w1.begin() + 22), "BSRSPYL ");
    const ByteVec w2 = encode(second);
    EXPECT_EQ(second.signSeq, 2);
    EXPECT_EQ(field(w2), expectedMac(kKey16, w2, 2));
}

TEST(SigningDigest, SequenceNumbersPairRequestsWithResponsesAndAdvanceWithoutOne) {
    auto digest = std::make_shared<SigningDigest>(key40(), false);
    // The first request after the logon that started signing (the logon itself used 0 and 1).
    {
        PlainMessage setup;
        setup.digest = digest;
        encode(setup);
    }
    PlainMessage request;
    PlainMessage response;
    response.verifyFailed = true;
    request.digest = digest;
    request.response = &response;
    const ByteVec wire = encode(request);
    EXPECT_EQ(request.signSeq, 2);
    EXPECT_EQ(response.signSeq, 3);
    EXPECT_FALSE(response.verifyFailed);
    EXPECT_EQ(field(wire), expectedMac(key40(), wire, 2));

    // No response expected (a logoff): still two numbers.
    rivorido::CifsCmdLogoffAndX logoff;
    logoff.digest = digest;
    encode(logoff);
    EXPECT_EQ(logoff.signSeq, 4);
    EXPECT_EQ(digest->getSignSequence(), 6);

    // The server's answer to `request`, signed with 3, verifies.
    Frame f(ServerMessageBlock::SMB_COM_ECHO, 0, 0x98, 0xC807);
    f.u8(1).u16(1).u16(4).raw({'p', 'o', 'n', 'g'});
    ByteVec answer = f.b;
    serverSign(key40(), answer, 3);
    Answer decoded(ServerMessageBlock::SMB_COM_ECHO, response.signSeq, static_cast<int>(answer.size()));
    EXPECT_FALSE(digest->verify(answer, 0, decoded));
    EXPECT_FALSE(decoded.verifyFailed);
}

TEST(SigningDigest, TamperedOrMisnumberedAnswersFail) {
    SigningDigest digest(kKey16, false);
    Frame f(ServerMessageBlock::SMB_COM_ECHO, 0, 0x98, 0xC807, 5, 0x1234, 100, 9);
    f.u8(1).u16(1).u16(8).raw({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    ByteVec good = f.b;
    serverSign(kKey16, good, 7);
    const int n = static_cast<int>(good.size());

    struct Case {
        const char* name;
        int flipAt;  // -1: none
        int seq;
        bool fails;
    };
    const Case cases[] = {
        {"intact", -1, 7, false},      {"body byte", n - 3, 7, true}, {"header byte", 24, 7, true},
        {"signature byte", 15, 7, true}, {"wrong sequence", -1, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteVec msg = good;
        if (c.flipAt >= 0) msg[static_cast<std::size_t>(c.flipAt)] ^= 0x01;
        Answer a(ServerMessageBlock::SMB_COM_ECHO, c.seq, n);
        EXPECT_EQ(digest.verify(msg, 0, a), c.fails);
        EXPECT_EQ(a.verifyFailed, c.fails);
    }
}

TEST(SigningDigest, AnswerWithWarningStatusIsVerifiedToo) {
    // 0x80000005: a partial named-pipe or READ_ANDX answer that still carries data.
    SigningDigest digest(key40(), false);
    Frame f(ServerMessageBlock::SMB_COM_TRANSACTION, 0x80000005u, 0x98, 0xC807);
    f.u8(0).u16(6).raw({1, 2, 3, 4, 5, 6});
    ByteVec msg = f.b;
    serverSign(key40(), msg, 11);
    Answer ok(ServerMessageBlock::SMB_COM_TRANSACTION, 11, static_cast<int>(msg.size()));
    EXPECT_FALSE(digest.verify(msg, 0, ok));
    msg.back() ^= 0x80;
    Answer bad(ServerMessageBlock::SMB_COM_TRANSACTION, 11, static_cast<int>(msg.size()));
    EXPECT_TRUE(digest.verify(msg, 0, bad));
    EXPECT_TRUE(bad.verifyFailed);
}

TEST(SigningDigest, AnswerShorterThanItsLengthFailsWithoutReadingPastIt) {
    SigningDigest digest(kKey16, false);
    Frame f(ServerMessageBlock::SMB_COM_ECHO);
    f.u8(0).u16(0);
    ByteVec msg = f.b;
    serverSign(kKey16, msg, 1);
    const smbtest::Exact exact(msg);
    for (int length : {static_cast<int>(msg.size()) + 1, 10, -4}) {
        SCOPED_TRACE(length);
        Answer a(ServerMessageBlock::SMB_COM_ECHO, 1, length);
        EXPECT_TRUE(digest.verify(exact.span(), 0, a));
        EXPECT_TRUE(a.verifyFailed);
    }
    Answer whole(ServerMessageBlock::SMB_COM_ECHO, 1, static_cast<int>(msg.size()));
    EXPECT_FALSE(digest.verify(exact.span(), 0, whole));
}

// A READ_ANDX answer whose data the transport copies into the caller's array.
struct ReadAnswer : smbtest::AndXMessage, rivorido::ReadAndXTarget {
    explicit ReadAnswer(std::vector<std::uint8_t>& dst) : AndXMessage(SMB_COM_READ_ANDX), b(dst) {}
    int readParameterWordsWireFormat(std::span<const std::uint8_t> src, int i) override {
        dataLength = readInt2(src, i + 6);
        dataOffset = readInt2(src, i + 8);
        return 20;
    }
    int readBytesWireFormat(std::span<const std::uint8_t>, int) override { return byteCount; }
    int readAndXDataOffset() const override { return dataOffset; }
    int readAndXDataLength() const override { return dataLength; }
    std::span<std::uint8_t> readAndXDestination() override { return std::span<std::uint8_t>(b).subspan(off); }
    std::vector<std::uint8_t>& b;
    std::size_t off = 3;
    int dataLength = 0;
    int dataOffset = 0;
};

ByteVec readAndXAnswer(const ByteVec& data) {
    Frame f(ServerMessageBlock::SMB_COM_READ_ANDX, 0, 0x98, 0xC807, 1, 2, 3, 4);
    f.u8(12).u8(0xFF).u8(0).u16(0);               // AndX block
    f.u16(0xFFFF).u16(0).u16(0);                   // available, compaction mode, reserved
    f.u16(static_cast<int>(data.size())).u16(60);  // data length, data offset
    for (int i = 0; i < 5; ++i) f.u16(0);          // rest of the words
    f.u16(static_cast<int>(data.size()) + 1).u8(0);  // byte count, pad
    f.raw(data);
    return f.b;
}

TEST(SigningDigest, ReadAndXDataIsVerifiedFromTheCallersArray) {
    const ByteVec data = {'f', 'i', 'l', 'e', ' ', 'd', 'a', 't', 'a', '!'};
    ByteVec msg = readAndXAnswer(data);
    ASSERT_EQ(msg.size(), 60u + data.size());
    serverSign(kKey16, msg, 9);
    SigningDigest digest(kKey16, false);

    auto decodeInto = [&](std::vector<std::uint8_t>& dst, const ByteVec& wire) {
        auto r = std::make_unique<ReadAnswer>(dst);
        r->decode(wire, 0);
        rivorido::placeReadAndXData(*r, wire);
        r->signSeq = 9;
        return r;
    };

    {
        std::vector<std::uint8_t> dst(32, 0);
        auto r = decodeInto(dst, msg);
        EXPECT_EQ(ByteVec(dst.begin() + 3, dst.begin() + 13), data);
        EXPECT_FALSE(digest.verify(msg, 0, *r));
    }
    {
        // The caller's copy differs from what was signed: refused, although the message
        // itself is intact.
        std::vector<std::uint8_t> dst(32, 0);
        auto r = decodeInto(dst, msg);
        dst[5] ^= 0x20;
        EXPECT_TRUE(digest.verify(msg, 0, *r));
        EXPECT_TRUE(r->verifyFailed);
    }
    {
        // Only the caller's array counts for the data: the message's own data bytes may have
        // been reused already.
        std::vector<std::uint8_t> dst(32, 0);
        auto r = decodeInto(dst, msg);
        ByteVec reused = msg;
        std::fill(reused.begin() + 60, reused.end(), 0);
        EXPECT_FALSE(digest.verify(reused, 0, *r));
    }
    {
        // A data length the array cannot hold is a failure, not a read past the array.
        std::vector<std::uint8_t> dst(32, 0);
        auto r = decodeInto(dst, msg);
        r->off = 30;
        EXPECT_TRUE(digest.verify(msg, 0, *r));
    }
}

TEST(SigningDigest, SigningOutsideTheBufferRaisesButUsesUpTheNumbers) {
    SigningDigest digest(kKey16, false);
    std::vector<std::uint8_t> buf(40, 0);
    PlainMessage req;
    PlainMessage resp;
    EXPECT_THROW(digest.sign(buf, 4, 64, req, &resp), cls::IndexOutOfBoundsException);
    EXPECT_THROW(digest.sign(buf, 4, 12, req, nullptr), cls::IndexOutOfBoundsException);
    EXPECT_EQ(digest.getSignSequence(), 4);
    EXPECT_EQ(resp.signSeq, 1);
}

std::string spaced(const ByteVec& v, std::size_t from, std::size_t n) {
    return smbtest::hex(std::span<const std::uint8_t>(v).subspan(from, n));
}

TEST(SigningDigest, KeyAndPasswordHashesNeverReachTheLog) {
    auto sink = std::make_shared<cls::io::ByteArrayOutputStream>();
    rivorido::util::LogStream::setInstance(std::make_shared<cls::io::PrintStream>(sink));
    rivorido::util::LogStream::setLevel(6);

    auto digest = std::make_shared<SigningDigest>(key40(), false);
    EXPECT_EQ(digest->toString(), " MacSigningKey=40");

    // A non-extended session setup: its NT field is the key's second half.
    rivorido::CifsCmdSessionSetupAndX::Server server;
    server.useUnicode = true;
    server.encryptionKey = kChallenge;
    auto auth = std::make_shared<NtlmPasswordAuthentication>(std::string("Domain"), std::string("User"),
                                                             std::string("Password"), true);
    rivorido::CifsCmdSessionSetupAndX setup(server, nullptr, auth);
    setup.digest = digest;
    const ByteVec wire = encode(setup);
    EXPECT_EQ(field(wire), expectedMac(key40(), wire, 0));

    // An ordinary message is dumped, so the log is really on.
    PlainMessage echo(ServerMessageBlock::SMB_COM_ECHO, {}, {'v', 'i', 's', 'i', 'b', 'l', 'e'});
    echo.digest = digest;
    encode(echo);

    const std::string log = sink->toString();
    EXPECT_NE(log.find("macSigningKey: 40 bytes"), std::string::npos);
    EXPECT_NE(log.find("visible"), std::string::npos);
    const ByteVec key = key40();
    for (std::size_t at = 0; at + 6 <= key.size(); at += 6) {
        EXPECT_EQ(log.find(spaced(key, at, 6)), std::string::npos) << "key bytes at " << at;
    }
}

}  // namespace
