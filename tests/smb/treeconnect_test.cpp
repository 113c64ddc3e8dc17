// TREE_CONNECT_ANDX request and response layouts, the share-level password rules, the batch
// limits of requests chained behind a tree connect, TREE_DISCONNECT and LOGOFF_ANDX.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/ConfigKeys.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/System.hpp"
#include "smb/cmd/CifsCmdLogoffAndX.hpp"
#include "smb/cmd/CifsCmdTreeConnectAndX.hpp"
#include "smb/cmd/CifsCmdTreeConnectAndXResponse.hpp"
#include "smb/cmd/CifsCmdTreeDisconnect.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb_wire_helpers.hpp"

namespace {

using rivorido::CifsCmdTreeConnectAndX;
using rivorido::CifsCmdTreeConnectAndXResponse;
using rivorido::NtlmPasswordAuthentication;
using rivorido::ServerMessageBlock;
using smbtest::ByteVec;

ByteVec unhex(const std::string& s) {
    ByteVec out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

const ByteVec kChallenge = unhex("0123456789abcdef");
const ByteVec kLmResponse = unhex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");

struct Wire {
    ByteVec b;
    Wire& u8(int v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Wire& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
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

ByteVec encode(ServerMessageBlock& m, bool unicode) {
    m.useUnicode = unicode;
    std::vector<std::uint8_t> buf(1024, 0xEE);
    const int n = m.encode(buf, 4);
    return ByteVec(buf.begin() + 4, buf.begin() + 4 + n);
}

ByteVec body(const ByteVec& wire) { return ByteVec(wire.begin() + 32, wire.end()); }

CifsCmdTreeConnectAndX::Server server(int security, bool encrypted, std::shared_ptr<NtlmPasswordAuthentication> auth) {
    CifsCmdTreeConnectAndX::Server s;
    s.security = security;
    s.encryptedPasswords = encrypted;
    s.encryptionKey = kChallenge;
    s.auth = std::move(auth);
    return s;
}

std::shared_ptr<NtlmPasswordAuthentication> cred(const std::string& password) {
    return std::make_shared<NtlmPasswordAuthentication>(std::string("DOM"), std::string("user"), password, true);
}

TEST(TreeConnectAndX, UserLevelRequestLayoutForEachService) {
    const std::string unc = "\\\\127.0.0.1\\SHARE";
    for (const char* service : {"?????", "IPC", "A:"}) {
        for (bool unicode : {true, false}) {
            SCOPED_TRACE(std::string(service) + (unicode ? " unicode" : " oem"));
            CifsCmdTreeConnectAndX req(server(ServerMessageBlock::SECURITY_USER, true, cred("Password")), unc, service,
                                       nullptr);
            req.tid = 0;
            const ByteVec wire = encode(req, unicode);
            EXPECT_EQ(wire[4], 0x75);
            Wire bytes;
            bytes.u8(0);  // no password: one zero byte
            // The path starts at 32 + 9 + 2 + 1 = 44 from the header: even, no alignment byte.
            if (unicode) {
                bytes.utf16z(unc);
            } else {
                bytes.asciiz(unc);
            }
            bytes.asciiz(service);
            Wire expected;
            expected.u8(4).u8(0xFF).u8(0).u16(0xDEDE).u8(0).u8(0).u16(1);
            expected.u16(static_cast<int>(bytes.b.size())).raw(bytes.b);
            EXPECT_EQ(smbtest::hex(body(wire)), smbtest::hex(expected.b));
            EXPECT_EQ(req.passwordLength, 1);
        }
    }
}

TEST(TreeConnectAndX, ShareLevelSendsTheResponseToTheChallenge) {
    CifsCmdTreeConnectAndX req(server(ServerMessageBlock::SECURITY_SHARE, true, cred("Password")), "\\\\H\\S", "A:",
                               nullptr);
    const ByteVec wire = encode(req, true);
    Wire bytes;
    // The path starts at 32 + 11 + 24 = 67: odd, so one alignment byte.
    bytes.raw(kLmResponse).u8(0).utf16z("\\\\H\\S").asciiz("A:");
    Wire expected;
    expected.u8(4).u8(0xFF).u8(0).u16(0xDEDE).u8(0).u8(0).u16(24);
    expected.u16(static_cast<int>(bytes.b.size())).raw(bytes.b);
    EXPECT_EQ(smbtest::hex(body(wire)), smbtest::hex(expected.b));

    // The description gives the length, never the bytes.
    const std::string text = req.toString();
    EXPECT_NE(text.find(",disconnectTid=false,passwordLength=24,path=\\\\H\\S,service=A:]"), std::string::npos) << text;
    EXPECT_EQ(text.find("98 DE F7"), std::string::npos) << text;
    EXPECT_EQ(text.find("98def7"), std::string::npos) << text;
}

TEST(TreeConnectAndX, PasswordRulesAtShareLevel) {
    // No password to send: one zero byte, at share level as at user level.
    CifsCmdTreeConnectAndX empty(server(ServerMessageBlock::SECURITY_SHARE, true, cred("")), "\\\\H\\S", "?????", nullptr);
    encode(empty, true);
    EXPECT_EQ(empty.passwordLength, 1);

    // External hashes are sent even without a password.
    auto external = std::make_shared<NtlmPasswordAuthentication>(std::string("D"), std::string("u"), kChallenge,
                                                                 ByteVec{9, 8, 7}, ByteVec{});
    CifsCmdTreeConnectAndX ext(server(ServerMessageBlock::SECURITY_SHARE, true, external), "\\\\H\\S", "?????", nullptr);
    const ByteVec w = encode(ext, false);
    EXPECT_EQ(ext.passwordLength, 3);
    EXPECT_EQ(ByteVec(w.begin() + 43, w.begin() + 46), (ByteVec{9, 8, 7}));

    // The server wants the password in plain text: refused by default.
    CifsCmdTreeConnectAndX plain(server(ServerMessageBlock::SECURITY_SHARE, false, cred("pw")), "\\\\H\\S", "?????",
                                 nullptr);
    try {
        encode(plain, true);
        ADD_FAILURE() << "encoded";
    } catch (const cls::RuntimeException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Plain text passwords are disabled");
    }
}

TEST(TreeConnectAndX, PlainTextPasswordWhenAllowed) {
    cls::System::setProperty(rivorido::config::DISABLE_PLAIN_TEXT_PASSWORDS, "false");
    ASSERT_FALSE(CifsCmdTreeConnectAndX::DISABLE_PLAIN_TEXT_PASSWORDS());
    for (bool unicode : {true, false}) {
        SCOPED_TRACE(unicode);
        CifsCmdTreeConnectAndX req(server(ServerMessageBlock::SECURITY_SHARE, false, cred("pw")), "\\\\H\\S", "?????",
                                   nullptr);
        const ByteVec w = encode(req, unicode);
        const ByteVec expected = unicode ? ByteVec{'p', 0, 'w', 0, 0, 0} : ByteVec{'p', 'w', 0};
        EXPECT_EQ(req.passwordLength, static_cast<int>(expected.size()));
        EXPECT_EQ(ByteVec(w.begin() + 43, w.begin() + 43 + static_cast<std::ptrdiff_t>(expected.size())), expected);
    }
}

TEST(TreeConnectAndX, DefaultBatchLimits) {
    CifsCmdTreeConnectAndX req(server(ServerMessageBlock::SECURITY_USER, true, cred("p")), "\\\\H\\S", "?????", nullptr);
    struct Case {
        int command;
        int limit;
    };
    const Case cases[] = {{ServerMessageBlock::SMB_COM_CHECK_DIRECTORY, 1}, {ServerMessageBlock::SMB_COM_CREATE_DIRECTORY, 1},
                          {ServerMessageBlock::SMB_COM_DELETE, 1},          {ServerMessageBlock::SMB_COM_DELETE_DIRECTORY, 1},
                          {ServerMessageBlock::SMB_COM_OPEN_ANDX, 1},       {ServerMessageBlock::SMB_COM_RENAME, 1},
                          {ServerMessageBlock::SMB_COM_TRANSACTION, 1},     {ServerMessageBlock::SMB_COM_QUERY_INFORMATION, 0},
                          {ServerMessageBlock::SMB_COM_READ_ANDX, 0},       {ServerMessageBlock::SMB_COM_TRANSACTION2, 0}};
    for (const Case& c : cases) EXPECT_EQ(req.getBatchLimit(c.command), c.limit) << c.command;
}

TEST(TreeConnectAndX, ConfiguredBatchLimitsAreSignedBytes) {
    cls::System::setProperty(rivorido::config::TREE_CONNECT_DELETE, "-3");
    cls::System::setProperty(rivorido::config::TREE_CONNECT_RENAME, "128");  // not a signed byte
    cls::System::setProperty(rivorido::config::TREE_CONNECT_QUERY_INFORMATION, "2");
    cls::System::setProperty(rivorido::config::TREE_CONNECT_OPEN_AND_X, " 2");
    CifsCmdTreeConnectAndX req(server(ServerMessageBlock::SECURITY_USER, true, cred("p")), "\\\\H\\S", "?????", nullptr);
    EXPECT_EQ(req.getBatchLimit(ServerMessageBlock::SMB_COM_DELETE), -3);
    EXPECT_EQ(req.getBatchLimit(ServerMessageBlock::SMB_COM_RENAME), 1);
    EXPECT_EQ(req.getBatchLimit(ServerMessageBlock::SMB_COM_QUERY_INFORMATION), 2);
    EXPECT_EQ(req.getBatchLimit(ServerMessageBlock::SMB_COM_OPEN_ANDX), 1);
}

TEST(TreeConnectAndX, ChainedRequestFollowsWithinTheLimit) {
    auto check = std::make_shared<smbtest::PlainMessage>(ServerMessageBlock::SMB_COM_CHECK_DIRECTORY, ByteVec{},
                                                         ByteVec{4, 'x', 0});
    CifsCmdTreeConnectAndX req(server(ServerMessageBlock::SECURITY_USER, true, cred("p")), "\\\\H\\S", "?????", check);
    const ByteVec w = encode(req, false);
    EXPECT_EQ(w[33], ServerMessageBlock::SMB_COM_CHECK_DIRECTORY);
    const int offset = w[35] | (w[36] << 8);
    ASSERT_LT(static_cast<std::size_t>(offset + 3), w.size());
    EXPECT_EQ(w[static_cast<std::size_t>(offset)], 0);      // the chained word count
    EXPECT_EQ(w[static_cast<std::size_t>(offset + 1)], 3);  // its byte count
}

ByteVec tcAnswer(int optional, const ByteVec& bytes, int words = 3) {
    smbtest::Frame f(ServerMessageBlock::SMB_COM_TREE_CONNECT_ANDX, 0, 0x98, 0xC803, 0x4321, 0, 100, 6);
    f.u8(words).u8(0xFF).u8(0).u16(0);
    if (words > 2) f.u16(optional);
    for (int i = 3; i < words; ++i) f.u16(0);
    f.u16(static_cast<int>(bytes.size())).raw(bytes);
    return f.b;
}

TEST(TreeConnectAndXResponse, DecodesFlagsAndService) {
    struct Case {
        int optional;
        ByteVec bytes;
        bool search;
        bool dfs;
        const char* service;
    };
    const Case cases[] = {
        {0x0001, Wire().asciiz("A:").utf16z("NTFS").b, true, false, "A:"},
        {0x0003, Wire().asciiz("IPC").b, true, true, "IPC"},
        {0x0002, Wire().asciiz("????").b, false, true, "????"},
        {0x0000, Wire().asciiz("LPT1:").b, false, false, "LPT1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        CifsCmdTreeConnectAndXResponse r;
        const smbtest::Exact exact(tcAnswer(c.optional, c.bytes));
        r.decode(exact.span(), 0);
        EXPECT_EQ(r.supportSearchBits, c.search);
        EXPECT_EQ(r.shareIsInDfs, c.dfs);
        EXPECT_EQ(r.service, c.service);
        EXPECT_EQ(r.nativeFileSystem, "");
        EXPECT_EQ(r.tid, 0x4321);
        EXPECT_NE(r.toString().find(",service=" + std::string(c.service) + ",nativeFileSystem=]"), std::string::npos);
    }
    // The extended answer (seven words) reads the same.
    CifsCmdTreeConnectAndXResponse ext;
    ext.decode(tcAnswer(0x0001, Wire().asciiz("A:").b, 7), 0);
    EXPECT_EQ(ext.service, "A:");
}

TEST(TreeConnectAndXResponse, ServiceTextIsBounded) {
    // 33 characters before the terminator are too many.
    CifsCmdTreeConnectAndXResponse longer;
    EXPECT_THROW(longer.decode(tcAnswer(1, Wire().asciiz(std::string(34, 'S')).b), 0), cls::RuntimeException);
    // No terminator inside this command's bytes: refused, nothing read behind them.
    CifsCmdTreeConnectAndXResponse open;
    const smbtest::Exact exact(tcAnswer(1, ByteVec{'A', ':'}));
    EXPECT_THROW(open.decode(exact.span(), 0), cls::io::IOException);
}

TEST(TreeDisconnectAndLogoff, Layouts) {
    rivorido::CifsCmdTreeDisconnect disconnect;
    disconnect.tid = 0x0102;
    const ByteVec d = encode(disconnect, true);
    EXPECT_EQ(d.size(), 35u);
    EXPECT_EQ(d[4], 0x71);
    EXPECT_EQ(d[24], 0x02);
    EXPECT_EQ(d[25], 0x01);
    EXPECT_EQ(smbtest::hex(body(d)), "00 00 00");
    EXPECT_EQ(disconnect.toString().find("CifsCmdTreeDisconnect[command=SMB_COM_TREE_DISCONNECT"), 0u);

    rivorido::CifsCmdLogoffAndX logoff;
    logoff.uid = 0x0807;
    const ByteVec l = encode(logoff, true);
    EXPECT_EQ(l[4], 0x74);
    EXPECT_EQ(l[28], 0x07);
    EXPECT_EQ(l[29], 0x08);
    EXPECT_EQ(smbtest::hex(body(l)), "02 FF 00 DE DE 00 00");
    const std::string text = logoff.toString();
    EXPECT_EQ(text.find("CifsCmdLogoffAndX[command=SMB_COM_LOGOFF_ANDX"), 0u);
    EXPECT_EQ(text.back(), ']');
}

}  // namespace
