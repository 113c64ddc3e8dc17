// SESSION_SETUP_ANDX: the request's byte layouts in the non-extended form (Unicode and OEM,
// anonymous, share level, plain text) and the extended form, the refusals, and the decoding of
// answers (native OS, LAN manager and domain texts, the blob, lengths that do not fit).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/ConfigKeys.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/System.hpp"
#include "smb/cmd/CifsCmdSessionSetupAndX.hpp"
#include "smb/cmd/CifsCmdSessionSetupAndXResponse.hpp"
#include "smb/cmd/CifsCmdTreeConnectAndXResponse.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb_wire_helpers.hpp"

namespace {

using rivorido::CifsCmdSessionSetupAndX;
using rivorido::CifsCmdSessionSetupAndXResponse;
using rivorido::NtlmPasswordAuthentication;
using rivorido::ServerMessageBlock;
using smbtest::ByteVec;

ByteVec unhex(const std::string& s) {
    ByteVec out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

const ByteVec kChallenge = unhex("0123456789abcdef");
// The published LM and NTLM responses of "Password" to that challenge.
const ByteVec kLmResponse = unhex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
const ByteVec kNtlmResponse = unhex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94");

// Expected bytes, written field by field.
struct Wire {
    ByteVec b;
    Wire& u8(int v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Wire& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Wire& u32(std::uint32_t v) { return u16(static_cast<int>(v & 0xFFFF)).u16(static_cast<int>(v >> 16)); }
    Wire& raw(const ByteVec& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Wire& utf16z(const std::string& ascii) {
        for (char c : ascii) u16(static_cast<unsigned char>(c));
        return u16(0);
    }
    Wire& asciiz(const std::string& s) {
        for (char c : s) u8(static_cast<unsigned char>(c));
        return u8(0);
    }
};

std::shared_ptr<NtlmPasswordAuthentication> cred(const std::string& domain, const std::string& user,
                                                 const std::string& password, bool notUseExtend = true) {
    return std::make_shared<NtlmPasswordAuthentication>(domain, user, password, notUseExtend);
}

CifsCmdSessionSetupAndX::Server server(bool unicode) {
    CifsCmdSessionSetupAndX::Server s;
    s.sndBufSize = 16644;
    s.maxMpxCount = 10;
    s.sessionKey = 0x11223344;
    s.capabilities = static_cast<int>(0x80001054u);
    s.useUnicode = unicode;
    s.security = ServerMessageBlock::SECURITY_USER;
    s.encryptedPasswords = true;
    s.encryptionKey = kChallenge;
    return s;
}

// The message as the transport encodes it (header at index 4 of its buffer).
ByteVec encode(ServerMessageBlock& m) {
    std::vector<std::uint8_t> buf(2048, 0xEE);
    const int n = m.encode(buf, 4);
    return ByteVec(buf.begin() + 4, buf.begin() + 4 + n);
}

ByteVec after(const ByteVec& v, std::size_t from) { return ByteVec(v.begin() + static_cast<std::ptrdiff_t>(from), v.end()); }

std::string nativeOs() { return rivorido::CifsCmdConstants::NATIVE_OS().value_or(""); }

TEST(SessionSetupAndX, NonExtendedRequestLayoutUnicodeAndOem) {
    struct Case {
        bool unicode;
        const char* account;  // as it goes out
    };
    for (const Case c : {Case{true, "USER"}, Case{false, "user"}}) {
        SCOPED_TRACE(c.unicode ? "unicode" : "oem");
        CifsCmdSessionSetupAndX req(server(c.unicode), nullptr, cred("domain", "user", "Password"));
        const ByteVec wire = encode(req);
        ASSERT_EQ(wire[4], 0x73);

        Wire words;
        words.u8(13).u8(0xFF).u8(0).u16(0xDEDE);  // word count, nothing chained
        words.u16(16644).u16(10).u16(1).u32(0x11223344).u16(24).u16(24).u32(0).u32(0x80001054u);
        Wire bytes;
        bytes.raw(kLmResponse).raw(kNtlmResponse);
        if (c.unicode) {
            // Strings start at offset 32 + 27 + 2 + 48 = 109 from the header: one alignment byte.
            bytes.u8(0).utf16z(c.account).utf16z("DOMAIN").utf16z(nativeOs()).utf16z("BCIFS");
        } else {
            bytes.asciiz(c.account).asciiz("DOMAIN").asciiz(nativeOs()).asciiz("BCIFS");
        }
        Wire expected = words;
        expected.u16(static_cast<int>(bytes.b.size())).raw(bytes.b);
        EXPECT_EQ(smbtest::hex(after(wire, 32)), smbtest::hex(expected.b));
        EXPECT_EQ(req.wordCount, 13);

        // The description shows lengths, never the responses.
        const std::string text = req.toString();
        EXPECT_NE(text.find(",lmHash.length=24,ntHash.length=24,"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(",accountName=") + c.account + ",primaryDomain=DOMAIN,"), std::string::npos);
        EXPECT_EQ(text.find("98def7"), std::string::npos);
        EXPECT_EQ(text.find("98 DE F7"), std::string::npos);
    }
}

TEST(SessionSetupAndX, AnonymousSendsEmptyFieldsAndDropsExtendedSecurity) {
    CifsCmdSessionSetupAndX req(server(true), nullptr, NtlmPasswordAuthentication::ANONYMOUS());
    const ByteVec wire = encode(req);
    // After the header: word count, AndX block (4), then the own words.
    const auto at = [&](int off) { return wire[static_cast<std::size_t>(32 + 5 + off)] | (wire[static_cast<std::size_t>(32 + 5 + off + 1)] << 8); };
    EXPECT_EQ(at(10), 0);
    EXPECT_EQ(at(12), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(at(18) | (at(20) << 16)), 0x00001054u);
    EXPECT_TRUE(req.lmHash.empty() && req.ntHash.empty());
    EXPECT_EQ(req.accountName, "");
    // An equal credential that is not the anonymous object sends its (empty) responses.
    CifsCmdSessionSetupAndX other(server(true), nullptr, NtlmPasswordAuthentication::NULL_AUTH());
    EXPECT_EQ(other.capabilities, static_cast<int>(0x80001054u));
}

TEST(SessionSetupAndX, ExtendedRequestCarriesTheBlob) {
    const ByteVec token = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0, 7};
    for (bool unicode : {true, false}) {
        SCOPED_TRACE(unicode);
        CifsCmdSessionSetupAndX req(server(unicode), nullptr, token);
        EXPECT_TRUE(req.isExtended());
        const ByteVec wire = encode(req);
        Wire expected;
        expected.u8(12).u8(0xFF).u8(0).u16(0xDEDE);
        expected.u16(16644).u16(10).u16(1).u32(0x11223344).u16(static_cast<int>(token.size())).u32(0).u32(0x80001054u);
        Wire bytes;
        bytes.raw(token);
        // Strings start at 32 + 25 + 2 + 13 = 72 from the header: even, no alignment byte.
        if (unicode) {
            bytes.utf16z(nativeOs()).utf16z("BCIFS");
        } else {
            bytes.asciiz(nativeOs()).asciiz("BCIFS");
        }
        expected.u16(static_cast<int>(bytes.b.size())).raw(bytes.b);
        EXPECT_EQ(smbtest::hex(after(wire, 32)), smbtest::hex(expected.b));
    }
}

TEST(SessionSetupAndX, ShareLevelSendsEmptyPasswordFieldsButTheNames) {
    auto s = server(true);
    s.security = ServerMessageBlock::SECURITY_SHARE;
    CifsCmdSessionSetupAndX req(s, nullptr, cred("dom", "bob", "secret"));
    EXPECT_TRUE(req.lmHash.empty());
    EXPECT_TRUE(req.ntHash.empty());
    EXPECT_EQ(req.accountName, "BOB");
    EXPECT_EQ(req.primaryDomain, "DOM");
    EXPECT_FALSE(req.isExtended());
}

TEST(SessionSetupAndX, RefusalsLeaveNoRequest) {
    auto plain = server(true);
    plain.encryptedPasswords = false;
    auto share = server(true);
    share.security = ServerMessageBlock::SECURITY_SHARE;
    auto odd = server(true);
    odd.security = 2;
    auto noHashes = std::make_shared<NtlmPasswordAuthentication>(std::string("D"), std::string("u"), ByteVec{}, ByteVec{},
                                                                 ByteVec{});
    struct Case {
        const char* name;
        CifsCmdSessionSetupAndX::Server srv;
        CifsCmdSessionSetupAndX::Credential cred;
        const char* text;
        bool runtime;  // a run-time failure rather than the engine's own
    };
    const Case cases[] = {
        {"no responses", server(true), noHashes, "Null setup prohibited.", true},
        {"plain text refused", plain, cred("d", "u", "p"), "Plain text passwords are disabled", true},
        {"nothing usable", server(true), std::monostate{}, "Unsupported credential type", false},
        {"null credential", server(true), std::shared_ptr<NtlmPasswordAuthentication>(), "Unsupported credential type", false},
        {"token at share level", share, ByteVec{1, 2, 3}, "Unsupported credential type", false},
        {"unknown security mode", odd, cred("d", "u", "p"), "Unsupported", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CifsCmdSessionSetupAndX req(c.srv, nullptr, c.cred);
            ADD_FAILURE() << "built " << req.toString();
        } catch (const rivorido::CifsException& e) {
            EXPECT_FALSE(c.runtime);
            EXPECT_EQ(e.getMessage().value_or(""), c.text);
        } catch (const cls::RuntimeException& e) {
            EXPECT_TRUE(c.runtime);
            EXPECT_EQ(e.getMessage().value_or(""), c.text);
        }
    }
}

TEST(SessionSetupAndX, PlainTextPasswordWhenAllowed) {
    cls::System::setProperty(rivorido::config::DISABLE_PLAIN_TEXT_PASSWORDS, "false");
    ASSERT_FALSE(CifsCmdSessionSetupAndX::DISABLE_PLAIN_TEXT_PASSWORDS());
    auto s = server(true);
    s.encryptedPasswords = false;
    CifsCmdSessionSetupAndX uni(s, nullptr, cred("d", "u", "Pw1"));
    EXPECT_TRUE(uni.lmHash.empty());
    EXPECT_EQ(uni.ntHash, (ByteVec{'P', 0, 'w', 0, '1', 0, 0, 0}));
    s.useUnicode = false;
    CifsCmdSessionSetupAndX oem(s, nullptr, cred("d", "u", "Pw1"));
    EXPECT_TRUE(oem.ntHash.empty());
    // (length + 1) * 2 bytes; the tail stays zero.
    EXPECT_EQ(oem.lmHash, (ByteVec{'P', 'w', '1', 0, 0, 0, 0, 0}));
}

TEST(SessionSetupAndX, TreeConnectsMayRideBehind) {
    CifsCmdSessionSetupAndX req(server(true), nullptr, cred("d", "u", "p"));
    EXPECT_EQ(req.getBatchLimit(ServerMessageBlock::SMB_COM_TREE_CONNECT_ANDX), 1);
    EXPECT_EQ(req.getBatchLimit(ServerMessageBlock::SMB_COM_OPEN_ANDX), 0);
    EXPECT_EQ(req.getBatchLimit(ServerMessageBlock::SMB_COM_LOGOFF_ANDX), 0);
}

// ---- responses

// A session setup answer: words after the AndX block, then the bytes.
ByteVec answer(const ByteVec& ownWords, const ByteVec& bytes, int andxCommand = 0xFF, int andxOffset = 0,
               std::uint32_t status = 0) {
    smbtest::Frame f(ServerMessageBlock::SMB_COM_SESSION_SETUP_ANDX, status, 0x98, 0xC803, 0, 0, 100, 5);
    f.u8(static_cast<int>(2 + ownWords.size() / 2)).u8(andxCommand).u8(0).u16(andxOffset);
    f.raw(ownWords).u16(static_cast<int>(bytes.size())).raw(bytes);
    return f.b;
}

std::unique_ptr<CifsCmdSessionSetupAndXResponse> decode(const ByteVec& msg, bool unicode, bool extended,
                                                        std::shared_ptr<ServerMessageBlock> andx = nullptr) {
    auto r = std::make_unique<CifsCmdSessionSetupAndXResponse>(std::move(andx));
    r->useUnicode = unicode;
    r->extendedSecurity = extended;
    const smbtest::Exact exact(msg);
    r->decode(exact.span(), 0);
    return r;
}

TEST(SessionSetupAndXResponse, NonExtendedTextsUnicodeAndOem) {
    {
        // Bytes start at 32 + 7 + 2 = 41 from the header: one alignment byte first.
        const ByteVec bytes = Wire().u8(0).utf16z("Unix").utf16z("Samba 4.17").utf16z("TESTGRP").b;
        auto r = decode(answer(Wire().u16(1).b, bytes), true, false);
        EXPECT_TRUE(r->isLoggedInAsGuest);
        EXPECT_EQ(r->nativeOs, "Unix");
        EXPECT_EQ(r->nativeLanMan, "Samba 4.17");
        EXPECT_EQ(r->primaryDomain, "TESTGRP");
        EXPECT_FALSE(r->blob.has_value());
        EXPECT_EQ(r->toString().find("CifsCmdSessionSetupAndXResponse["), 0u);
        EXPECT_NE(r->toString().find(",isLoggedInAsGuest=true,nativeOs=Unix,nativeLanMan=Samba 4.17,primaryDomain=TESTGRP]"),
                  std::string::npos);
    }
    {
        const ByteVec bytes = Wire().asciiz("Unix").asciiz("Samba").asciiz("GRP").b;
        auto r = decode(answer(Wire().u16(0).b, bytes), false, false);
        EXPECT_FALSE(r->isLoggedInAsGuest);
        EXPECT_EQ(r->nativeOs, "Unix");
        EXPECT_EQ(r->nativeLanMan, "Samba");
        EXPECT_EQ(r->primaryDomain, "GRP");
    }
}

TEST(SessionSetupAndXResponse, ExtendedFormCarriesTheBlobAndNoDomain) {
    const ByteVec blob = {0xA1, 0x07, 0x30, 0x05, 0xA0, 0x03, 0x0A};
    // Bytes at 32 + 9 + 2 = 43 from the header; the blob ends at 50: even, no alignment byte.
    const ByteVec bytes = Wire().raw(blob).utf16z("Unix").utf16z("Samba").b;
    auto r = decode(answer(Wire().u16(0).u16(static_cast<int>(blob.size())).b, bytes, 0xFF, 0, 0xC0000016u), true, true);
    ASSERT_TRUE(r->blob.has_value());
    EXPECT_EQ(*r->blob, blob);
    EXPECT_EQ(r->nativeOs, "Unix");
    EXPECT_EQ(r->nativeLanMan, "Samba");
    EXPECT_EQ(r->primaryDomain, "");

    // A three-word answer on an extended transport has no blob length to read.
    const ByteVec plainBytes = Wire().u8(0).utf16z("Unix").utf16z("Samba").utf16z("GRP").b;
    auto p = decode(answer(Wire().u16(0).b, plainBytes), true, true);
    EXPECT_FALSE(p->blob.has_value());
    EXPECT_EQ(p->primaryDomain, "GRP");
}

TEST(SessionSetupAndXResponse, MalformedLengthsAreRefusedInsideTheMessage) {
    const ByteVec blob = {1, 2, 3, 4};
    struct Case {
        const char* name;
        ByteVec msg;
    };
    ByteVec pastBytes = answer(Wire().u16(0).u16(9).b, Wire().raw(blob).b);            // blob longer than the bytes
    ByteVec noBytes = answer(Wire().u16(0).u16(2).b, {});                               // blob, but no bytes at all
    ByteVec shortMsg = answer(Wire().u16(0).u16(4).b, Wire().raw(blob).asciiz("x").b);  // byte count past the end
    shortMsg.resize(shortMsg.size() - 3);
    const Case cases[] = {{"blob past the bytes", pastBytes}, {"blob without bytes", noBytes}, {"message cut", shortMsg}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(decode(c.msg, false, true), cls::io::IOException);
    }
}

TEST(SessionSetupAndXResponse, UnterminatedTextsStopAtTheBytesEnd) {
    // The LAN manager text runs to the end of the bytes without a terminator; a tree connect
    // answer follows, which must not be read as part of it.
    ByteVec bytes = Wire().asciiz("Unix").b;
    for (char c : std::string("Samba")) bytes.push_back(static_cast<std::uint8_t>(c));
    smbtest::Frame f(ServerMessageBlock::SMB_COM_SESSION_SETUP_ANDX, 0, 0x98, 0xC803, 9, 0, 100, 5);
    const int ownEnd = 32 + 7 + 2 + static_cast<int>(bytes.size());
    f.u8(3).u8(ServerMessageBlock::SMB_COM_TREE_CONNECT_ANDX).u8(0).u16(ownEnd).u16(0);
    f.u16(static_cast<int>(bytes.size())).raw(bytes);
    f.u8(3).u8(0xFF).u8(0).u16(0).u16(0x0001);
    const ByteVec tcBytes = Wire().asciiz("IPC").asciiz("").b;
    f.u16(static_cast<int>(tcBytes.size())).raw(tcBytes);

    auto tree = std::make_shared<rivorido::CifsCmdTreeConnectAndXResponse>();
    auto r = decode(f.b, false, false, tree);
    EXPECT_EQ(r->nativeOs, "Unix");
    EXPECT_EQ(r->nativeLanMan, "Samba");
    EXPECT_EQ(r->primaryDomain, "");
    EXPECT_TRUE(tree->received);
    EXPECT_EQ(tree->service, "IPC");
    EXPECT_EQ(tree->tid, 9);
    EXPECT_TRUE(tree->supportSearchBits);
}

}  // namespace
