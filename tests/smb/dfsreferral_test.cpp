// DFS referral messages and the referral record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "smb/wire/BufferCache.hpp"
#include "smb/dfs/DfsReferral.hpp"
#include "smb/cmd/Trans2GetDfsReferral.hpp"
#include "smb/cmd/Trans2GetDfsReferralResponse.hpp"
#include "tests/smb/smb_wire_helpers.hpp"
#include "tests/support/TempDir.hpp"

using rivorido::BufferCache;
using rivorido::DfsReferral;
using rivorido::ServerMessageBlock;
using rivorido::Trans2GetDfsReferral;
using rivorido::Trans2GetDfsReferralResponse;
using smbtest::Bytes;
using smbtest::Exact;

namespace {

Bytes readFixture(const std::string& name) {
    const std::string s = bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/smb/captures/" + name);
    return Bytes(s.begin(), s.end());
}

Bytes utf16z(const std::string& ascii) {
    Bytes b;
    for (char c : ascii) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes asciiz(const std::string& ascii) {
    Bytes b(ascii.begin(), ascii.end());
    b.push_back(0);
    return b;
}

// A referral data block: header, the entries, then the strings.
struct Block {
    Bytes b;
    Block(int pathConsumed, int numReferrals) {
        u16(pathConsumed).u16(numReferrals).u16(0).u16(0);
    }
    Block& u16(int v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    Block& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

std::unique_ptr<Trans2GetDfsReferralResponse> parse(const Bytes& data, bool unicode) {
    auto rsp = std::make_unique<Trans2GetDfsReferralResponse>();
    rsp->flags2 = unicode ? 0xC803 : 0x4003;
    const Exact in(data);
    rsp->readDataWireFormat(in.span(), 0, static_cast<int>(data.size()));
    return rsp;
}

}  // namespace

TEST(Trans2GetDfsReferral, RequestLayout) {
    for (bool unicode : {true, false}) {
        SCOPED_TRACE(unicode);
        Trans2GetDfsReferral req("\\127.0.0.1\\dfs");
        req.useUnicode = unicode;
        req.maxBufferSize = 16644;
        req.txn_buf = BufferCache::getBuffer();
        req.nextElement();
        EXPECT_FALSE(req.hasMoreElements());
        Bytes buf(512, 0);
        const int n = req.encode(buf, 4);
        const std::span<const std::uint8_t> m = std::span<const std::uint8_t>(buf).subspan(4, static_cast<std::size_t>(n));
        const Bytes path = unicode ? utf16z("\\127.0.0.1\\dfs") : asciiz("\\127.0.0.1\\dfs");
        const int totalP = 2 + static_cast<int>(path.size());
        EXPECT_EQ(m[4], ServerMessageBlock::SMB_COM_TRANSACTION2);
        EXPECT_EQ(m[32], 15);  // 14 words and one setup word
        const Bytes words(m.begin() + 33, m.begin() + 33 + 30);
        const Bytes expectedWords = {static_cast<std::uint8_t>(totalP), 0, 0, 0,  // totals: parameters, data
                                     0, 0, 0x00, 0x10,                            // max parameters 0, max data 4096
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                // max setup, flags, timeout, reserved
                                     static_cast<std::uint8_t>(totalP), 0, 66, 0,  // parameters here, at 66
                                     0, 0, 0, 0,                                  // no data
                                     1, 0, 0x10, 0x00};                           // one setup word: the subcommand
        EXPECT_EQ(smbtest::hex(words), smbtest::hex(expectedWords));
        Bytes params = {0x03, 0x00};
        params.insert(params.end(), path.begin(), path.end());
        EXPECT_EQ(smbtest::hex(m.subspan(66, params.size())), smbtest::hex(params));
        EXPECT_EQ(n, 66 + totalP);
        EXPECT_TRUE(req.toString().ends_with(",maxReferralLevel=0x3,filename=\\127.0.0.1\\dfs]"));
        EXPECT_EQ(req.toString().rfind("Trans2GetDfsReferral[command=SMB_COM_TRANSACTION2,", 0), 0u);
    }
}

TEST(Trans2GetDfsReferralResponse, DecodesACapturedSambaAnswer) {
    // Samba's referral for its own DFS root \127.0.0.1\dfs, captured on loopback.
    const Bytes frame = readFixture("dfs-referral-response.bin");
    Bytes buf = {0, 0, 0, static_cast<std::uint8_t>(frame.size())};
    buf.insert(buf.end(), frame.begin(), frame.end());
    Trans2GetDfsReferralResponse rsp;
    rsp.reset();
    rsp.txn_buf = BufferCache::getBuffer();
    EXPECT_EQ(rsp.decode(Exact(buf).span(), 4), static_cast<int>(frame.size()));
    rsp.nextElement();
    EXPECT_FALSE(rsp.hasMoreElements());
    EXPECT_EQ(rsp.pathConsumed, 14);  // 28 bytes of UTF-16
    EXPECT_EQ(rsp.numReferrals, 1);
    EXPECT_EQ(rsp.flags, 3);
    ASSERT_EQ(rsp.referrals.size(), 1u);
    const auto& r = rsp.referrals[0];
    EXPECT_EQ(r.toString(),
              "Referral[version=3,size=34,serverType=1,flags=0,proximity=600,ttl=0,pathOffset=34,altPathOffset=64,"
              "nodeOffset=94,path=\\127.0.0.1\\dfs,altPath=,node=\\127.0.0.1\\dfs]");
    EXPECT_TRUE(rsp.toString().ends_with(",pathConsumed=14,numReferrals=1,flags=3]"));
    EXPECT_EQ(rsp.toString().rfind("Trans2GetDfsReferralResponse[command=SMB_COM_TRANSACTION2,", 0), 0u);
}

TEST(Trans2GetDfsReferralResponse, VersionOneAndThreeEntries) {
    // Entry 1 (v3, 18 bytes) at 8, entry 2 (v1) at 26; the v3 strings after both.
    Block block(30, 2);
    const Bytes v1node = utf16z("\\b\\s");
    const int stringsAt = 8 + 18 + 8 + static_cast<int>(v1node.size());
    const int pathOffset = stringsAt - 8;
    const Bytes path = utf16z("\\a\\s");
    block.u16(3).u16(18).u16(1).u16(2).u16(7).u16(300).u16(pathOffset).u16(0).u16(pathOffset + static_cast<int>(path.size()));
    block.u16(1).u16(8 + static_cast<int>(v1node.size())).u16(0).u16(0).raw(v1node);
    block.raw(path).raw(utf16z("\\node\\x"));
    const auto rsp = parse(block.b, true);
    EXPECT_EQ(rsp->pathConsumed, 15);
    ASSERT_EQ(rsp->referrals.size(), 2u);
    EXPECT_EQ(rsp->referrals[0].path, "\\a\\s");
    EXPECT_EQ(rsp->referrals[0].node, "\\node\\x");
    EXPECT_EQ(rsp->referrals[0].ttl, 300);
    EXPECT_EQ(rsp->referrals[0].proximity, 7);
    EXPECT_EQ(rsp->referrals[1].version, 1);
    EXPECT_EQ(rsp->referrals[1].node, "\\b\\s");
    EXPECT_EQ(rsp->referrals[1].path, "");

    // OEM strings, and no halving without the Unicode flag.
    Block oem(30, 1);
    oem.u16(1).u16(14).u16(0).u16(0).raw(asciiz("\\srv\\s"));
    const auto plain = parse(oem.b, false);
    EXPECT_EQ(plain->pathConsumed, 30);
    EXPECT_EQ(plain->referrals.at(0).node, "\\srv\\s");
}

TEST(Trans2GetDfsReferralResponse, NodeOffsetZeroLeavesTheNodeEmpty) {
    Block block(2, 1);
    block.u16(3).u16(18).u16(0).u16(0).u16(0).u16(0).u16(18).u16(0).u16(0).raw(utf16z("\\p"));
    EXPECT_EQ(parse(block.b, true)->referrals.at(0).node, "");
}

TEST(Trans2GetDfsReferralResponse, OtherVersionsAreNotSupported) {
    Block block(2, 1);
    block.u16(2).u16(18).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0);
    try {
        parse(block.b, true);
        ADD_FAILURE() << "accepted";
    } catch (const cls::RuntimeException& e) {
        EXPECT_STREQ(e.what(), "cls.RuntimeException: Version 2 referral not supported.");
    }
}

TEST(Trans2GetDfsReferralResponse, RefusesEntriesAndStringsOutsideTheBlock) {
    struct Case {
        const char* name;
        Bytes data;
    };
    auto v3 = [](int size, int pathOffset, int nodeOffset, const Bytes& tail) {
        Block b(2, 1);
        b.u16(3).u16(size).u16(0).u16(0).u16(0).u16(0).u16(pathOffset).u16(0).u16(nodeOffset).raw(tail);
        return b.b;
    };
    const Bytes p = utf16z("\\p");
    const Case cases[] = {
        {"header cut", {1, 0, 1}},
        {"entry cut", Block(2, 1).u16(3).u16(18).b},
        {"more entries announced than present", [&] {
             Block b(2, 2);
             b.u16(1).u16(14).u16(0).u16(0).raw(utf16z("\\x"));
             return b.b;
         }()},
        {"path offset past the block", v3(18, 400, 0, p)},
        {"node offset past the block", v3(18, 18, 0x7FFF, p)},
        {"string without terminator", v3(18, 18, 0, Bytes{'\\', 0, 'p', 0})},
        {"entry of size 0", v3(0, 18, 0, p)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(parse(c.data, true), cls::io::IOException);
    }
}

// ---------------------------------------------------------------------------------------------

TEST(DfsReferral, LoneReferralIsItsOwnNext) {
    DfsReferral r;
    EXPECT_TRUE(r.next().sameAs(r));
    EXPECT_EQ(r.key(), "");
    EXPECT_FALSE(r.getMessage().has_value());
}

TEST(DfsReferral, AppendBuildsARingInOrder) {
    DfsReferral a, b, c;
    a.server() = "a";
    b.server() = "b";
    c.server() = "c";
    a.append(b);  // a b
    b.append(c);  // a b c
    EXPECT_EQ(a.next().server(), "b");
    EXPECT_EQ(a.next().next().server(), "c");
    EXPECT_TRUE(a.next().next().next().sameAs(a));
    EXPECT_TRUE(c.next().sameAs(a));
    // Appending after the head inserts right behind it.
    DfsReferral d;
    d.server() = "d";
    a.append(d);  // a d b c
    EXPECT_EQ(a.next().server(), "d");
    EXPECT_EQ(d.next().server(), "b");
}

TEST(DfsReferral, ThrownCopyWalksTheSameRing) {
    DfsReferral first, second;
    first.server() = "srv1";
    second.server() = "srv2";
    first.pathConsumed() = 14;
    first.append(second);
    try {
        throw first;
    } catch (const rivorido::CifsException& e) {
        const auto& r = dynamic_cast<const DfsReferral&>(e);
        EXPECT_TRUE(r.sameAs(first));
        EXPECT_EQ(r.next().server(), "srv2");
        EXPECT_TRUE(r.next().next().sameAs(first));
        r.pathConsumed() = 4;  // the cache shortens it through whatever handle it holds
    }
    EXPECT_EQ(first.pathConsumed(), 4);
}

TEST(DfsReferral, Description) {
    DfsReferral r;
    r.pathConsumed() = 4;
    r.server() = "srv";
    r.share() = "share";
    r.link() = "\\";
    r.path() = "dir\\sub";
    r.ttl() = 300;
    r.expiration() = 1700000000000LL;
    r.resolveHashes() = true;
    const std::string text =
        "DfsReferral[pathConsumed=4,server=srv,share=share,link=\\,path=dir\\sub,ttl=300,expiration=1700000000000,"
        "resolveHashes=true]";
    EXPECT_EQ(r.toString(), text);
    EXPECT_EQ(std::string(r.what()), text);
}
