// Request bytes and answer decoding of the four interfaces over a scripted transport.
#include <gtest/gtest.h>

#include "rpc/lsarpc/LsaPolicyHandle.hpp"
#include "rpc/lsarpc/MsrpcLookupSids.hpp"
#include "rpc/lsarpc/MsrpcLsarOpenPolicy2.hpp"
#include "rpc/ndr/NdrBuffer.hpp"
#include "rpc/ndr/NdrException.hpp"
#include "rpc/ndr/UnicodeString.hpp"
#include "rpc/netdfs/MsrpcDfsRootEnum.hpp"
#include "rpc/samr/SamrHandles.hpp"
#include "rpc/srvsvc/MsrpcShareEnum.hpp"
#include "rpc/srvsvc/MsrpcShareGetInfo.hpp"
#include "smb/status/CifsException.hpp"
#include "tests/rpc/ScriptedHandle.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace rpctest;
using namespace rivorido::rpc;
using rivorido::CifsException;
using rivorido::CifsShareInfo;
using rivorido::SID;

// The stub of the single request fragment sent last.
Bytes lastStub(const ScriptedHandle& h) {
    const Bytes& f = h.sent.back().bytes;
    return Bytes(f.begin() + 24, f.end());
}

Bytes utf16z(const std::string& s) {
    Bytes b;
    for (char c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes ndrString(const std::string& s) {
    Bytes b;
    const auto n = static_cast<std::uint32_t>(s.size() + 1);
    le32(b, n);
    le32(b, 0);
    le32(b, n);
    Bytes u = utf16z(s);
    b.insert(b.end(), u.begin(), u.end());
    while (b.size() % 4) b.push_back(0);
    return b;
}

Bytes corpusFile(const std::string& name) {
    const std::string s = bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/rpc/corpus/" + name);
    return Bytes(s.begin(), s.end());
}

TEST(SrvsvcRequests, ShareEnumOfFs01IsTheKnownStub) {
    ScriptedHandle h;
    h.state = 1;
    h.answers = {response({})};
    MsrpcShareEnum rpc("FS01");
    EXPECT_THROW(h.sendrecv(rpc), NdrException);  // the empty answer is short
    const Bytes& pdu = h.sent.back().bytes;
    ASSERT_EQ(pdu.size(), 84u);
    EXPECT_EQ(pdu[16], 68);  // alloc_hint
    EXPECT_EQ(pdu[22], 15);
    Bytes expected{0x00, 0x00, 0x02, 0x00, 7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    Bytes name = utf16z("\\\\FS01");
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x04, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    EXPECT_EQ(lastStub(h), expected);
}

TEST(SrvsvcRequests, ShareGetInfoSendsNamesAsGiven) {
    ScriptedHandle h;
    h.state = 1;
    h.answers = {response({})};
    MsrpcShareGetInfo rpc("FS01", "docs");
    EXPECT_THROW(h.sendrecv(rpc), NdrException);
    Bytes expected{0x00, 0x00, 0x02, 0x00};
    Bytes a = ndrString("FS01"), b = ndrString("docs");
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), {0xF6, 0x01, 0, 0});
    EXPECT_EQ(lastStub(h), expected);
}

// A level-1 answer with the given shares; count and conformance may differ.
Bytes shareEnumAnswer(const std::vector<std::tuple<std::string, std::uint32_t, std::optional<std::string>>>& shares,
                      std::uint32_t count) {
    Bytes b;
    le32(b, 1);
    le32(b, 1);
    le32(b, 0x20000);
    le32(b, count);
    le32(b, 0x20004);
    le32(b, static_cast<std::uint32_t>(shares.size()));
    std::uint32_t ref = 0x20008;
    for (const auto& [name, type, remark] : shares) {
        le32(b, ref += 4);
        le32(b, type);
        le32(b, remark ? (ref += 4) : 0);
    }
    for (const auto& [name, type, remark] : shares) {
        Bytes n = ndrString(name);
        b.insert(b.end(), n.begin(), n.end());
        if (remark) {
            Bytes r = ndrString(*remark);
            b.insert(b.end(), r.begin(), r.end());
        }
    }
    le32(b, static_cast<std::uint32_t>(shares.size()));
    le32(b, 0);
    le32(b, 0);
    return response(b);
}

TEST(SrvsvcAnswers, EntriesFollowCountAndConformance) {
    struct Case {
        std::uint32_t count;
        std::size_t entries;
    } cases[] = {{2, 2}, {5, 2}, {1, 1}, {0, 0}};
    for (const Case& c : cases) {
        ScriptedHandle h;
        h.state = 1;
        h.answers = {shareEnumAnswer({{"IPC$", 0x80000003u, "Remote IPC"}, {"data", 0, std::nullopt}}, c.count)};
        MsrpcShareEnum rpc("FS01");
        h.sendrecv(rpc);
        auto e = rpc.getEntries();
        ASSERT_EQ(e.size(), c.entries) << c.count;
        if (c.entries == 2) {
            EXPECT_EQ(e[0].netName, "IPC$");
            EXPECT_EQ(e[0].getType(), CifsShareInfo::TYPE_NAMED_PIPE);
            EXPECT_EQ(e[0].remark, "Remote IPC");
            EXPECT_EQ(e[1].getType(), CifsShareInfo::TYPE_SHARE);
            EXPECT_EQ(e[1].remark, "");
        }
    }
}

TEST(SrvsvcAnswers, ShareDescriptorIsReadWithinItsSize) {
    const Bytes sd = corpusFile("security-descriptor-two-aces.bin");
    for (bool present : {true, false}) {
        Bytes b;
        le32(b, 502);
        le32(b, 0x20000);
        le32(b, 0x20004);  // netname
        le32(b, 0);
        le32(b, 0);  // remark
        le32(b, 0);
        le32(b, 0xFFFFFFFF);
        le32(b, 1);
        le32(b, 0);  // path
        le32(b, 0);  // password
        le32(b, present ? static_cast<std::uint32_t>(sd.size()) : 0);
        le32(b, present ? 0x20008 : 0);
        Bytes n = ndrString("docs");
        b.insert(b.end(), n.begin(), n.end());
        if (present) {
            le32(b, static_cast<std::uint32_t>(sd.size()));
            b.insert(b.end(), sd.begin(), sd.end());
            while (b.size() % 4) b.push_back(0);
        }
        le32(b, 0);
        ScriptedHandle h;
        h.state = 1;
        h.answers = {response(b)};
        MsrpcShareGetInfo rpc("FS01", "docs");
        h.sendrecv(rpc);
        auto aces = rpc.getSecurity();
        ASSERT_EQ(aces.has_value(), present);
        if (present) {
            ASSERT_EQ(aces->size(), 2u);
            EXPECT_EQ((*aces)[0].getSID().toString(), "S-1-5-32-544");
            EXPECT_TRUE((*aces)[0].isInherited());
            EXPECT_FALSE((*aces)[1].isAllow());
        }
    }
}

TEST(NetdfsRequests, RootEnumOfFs01IsTheKnownStub) {
    ScriptedHandle h;
    h.state = 1;
    h.answers = {response({})};
    MsrpcDfsRootEnum rpc("FS01");
    EXPECT_THROW(h.sendrecv(rpc), NdrException);
    const Bytes& pdu = h.sent.back().bytes;
    EXPECT_EQ(pdu.size(), 88u);
    EXPECT_EQ(pdu[16], 72);
    EXPECT_EQ(pdu[22], 21);
    Bytes expected = ndrString("FS01");
    for (std::uint32_t v : {200u, 0xFFFFu, 0x20000u, 200u, 200u, 0x20004u, 0u, 0u, 0x20008u, 0u}) le32(expected, v);
    EXPECT_EQ(lastStub(h), expected);
}

TEST(NetdfsAnswers, RootsAreShareEntriesNoMoreThanDecoded) {
    ScriptedHandle h;
    h.state = 1;
    h.answers = {corpusFile("netdfs-roots-count-3-of-2.bin")};
    MsrpcDfsRootEnum rpc("FS01");
    h.sendrecv(rpc);
    auto e = rpc.getEntries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].netName, "Public");
    EXPECT_EQ(e[1].netName, "Projects");
    EXPECT_EQ(e[1].getType(), CifsShareInfo::TYPE_SHARE);
    EXPECT_EQ(rpc.totalentries->value, 2);
}

TEST(LsarpcRequests, OpenPolicyAndLookupSidsAreTheKnownStubs) {
    ScriptedHandle h;
    h.state = 1;
    Bytes answer(20, 0xAB);
    le32(answer, 0);
    h.answers = {response(answer)};
    LsaPolicyHandle policy(h, "\\\\FS01", 0x800);
    Bytes open{0x00, 0x00, 0x02, 0x00, 7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    Bytes name = utf16z("\\\\FS01");
    open.insert(open.end(), name.begin(), name.end());
    open.insert(open.end(), {0, 0});
    for (std::uint32_t v : {24u, 0u, 0u, 0u, 0u, 0x20004u, 12u}) le32(open, v);
    open.insert(open.end(), {2, 0, 1, 0});
    le32(open, 0x800);
    EXPECT_EQ(lastStub(h), open);
    EXPECT_EQ(policy.type, static_cast<std::int32_t>(0xABABABAB));

    for (std::size_t count : {2u, 0u}) {
        std::vector<SID> sids;
        if (count) sids = {SID("S-1-1-0"), SID("S-1-5-32-544")};
        h.answers = {response({})};
        MsrpcLookupSids lookup(policy, sids);
        EXPECT_THROW(h.sendrecv(lookup), NdrException);
        Bytes expected(20, 0xAB);
        le32(expected, static_cast<std::uint32_t>(count));
        le32(expected, 0x20000);
        le32(expected, static_cast<std::uint32_t>(count));
        if (count) {
            le32(expected, 0x20004);
            le32(expected, 0x20008);
            for (const SID& s : sids) {
                le32(expected, s.sub_authority_count);
                Bytes bin = s.toByteArray();
                expected.insert(expected.end(), bin.begin(), bin.end());
            }
        }
        for (std::uint32_t v : {0u, 0u}) le32(expected, v);
        expected.insert(expected.end(), {1, 0, 0, 0});
        le32(expected, static_cast<std::uint32_t>(count));
        EXPECT_EQ(lastStub(h), expected) << count;
    }
}

TEST(LsarpcAnswers, RefusedPolicyIsACifsExceptionAndNothingMoreIsSent) {
    ScriptedHandle h;
    h.state = 1;
    Bytes answer(20, 0);
    le32(answer, 0xC0000022u);
    h.answers = {response(answer)};
    try {
        LsaPolicyHandle policy(h, std::nullopt, 0x800);
        FAIL();
    } catch (const CifsException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), 0xC0000022u);
    }
    EXPECT_EQ(h.sent.size(), 1u);
    // A missing server text is "\\".
    const Bytes stub = lastStub(h);
    EXPECT_EQ(stub[4], 3);
}

TEST(LsarpcAnswers, LookupOfTheCapturedMixedAnswer) {
    ScriptedHandle h;
    h.state = 1;
    h.answers = {corpusFile("samba-lsarpc-lookup-sids-mixed.bin")};
    rpc::policy_handle policy;
    std::vector<SID> sids{SID("S-1-1-0"), SID("S-1-22-1-0"), SID("S-1-5-21-1-2-3-999")};
    lsarpc::LsarLookupSids lookup(&policy, std::make_shared<LsarSidArrayX>(sids),
                                  std::make_shared<lsarpc::LsarRefDomainList>(),
                                  std::make_shared<lsarpc::LsarTransNameArray>(), 1, 3);
    h.sendrecv(lookup);
    EXPECT_EQ(static_cast<std::uint32_t>(lookup.retval), 0x107u);
    ASSERT_TRUE(lookup.names->names.has_value());
    ASSERT_EQ(lookup.names->names->size(), 3u);
    EXPECT_EQ(UnicodeString((*lookup.names->names)[0].name, false).toString(), "Everyone");
    EXPECT_EQ((*lookup.names->names)[2].sid_type, lsarpc::SID_NAME_UNKNOWN);
    ASSERT_TRUE(lookup.domains->domains.has_value());
    const auto idx = static_cast<std::size_t>((*lookup.names->names)[1].sid_index);
    ASSERT_LT(idx, lookup.domains->domains->size());
    EXPECT_EQ(UnicodeString((*lookup.domains->domains)[idx].name, false).toString(), "Unix User");
}

Bytes handleAnswer(std::uint32_t status) {
    Bytes b(20, 0x11);
    le32(b, status);
    return response(b);
}

TEST(SamrHandlesOpen, Connect4FallsBackToConnect2OnlyOnTheRangeFault) {
    {
        ScriptedHandle h;
        h.state = 1;
        h.answers = {fault(0x1C010002), handleAnswer(0)};
        SamrPolicyHandle policy(h, std::nullopt, 0x02000000);
        ASSERT_EQ(h.sent.size(), 2u);
        EXPECT_EQ(h.sent[0].bytes[22], 62);
        EXPECT_EQ(h.sent[1].bytes[22], 57);
        // Connect4: name, then 2, then the access; Connect2: name, then the access.
        const Bytes c4(h.sent[0].bytes.begin() + 24, h.sent[0].bytes.end());
        const Bytes c2(h.sent[1].bytes.begin() + 24, h.sent[1].bytes.end());
        EXPECT_EQ(c4.size(), c2.size() + 4);
        EXPECT_EQ(Bytes(c4.end() - 8, c4.end()), (Bytes{2, 0, 0, 0, 0, 0, 0, 2}));
        EXPECT_EQ(Bytes(c2.end() - 4, c2.end()), (Bytes{0, 0, 0, 2}));
    }
    {
        ScriptedHandle h;
        h.state = 1;
        h.answers = {fault(5)};
        EXPECT_THROW(SamrPolicyHandle(h, std::nullopt, 0x02000000), rivorido::rpc::DcerpcException);
        EXPECT_EQ(h.sent.size(), 1u);
    }
    {
        ScriptedHandle h;
        h.state = 1;
        h.answers = {handleAnswer(0xC0000022u)};
        EXPECT_THROW(SamrPolicyHandle(h, std::nullopt, 0x02000000), CifsException);
    }
}

TEST(SamrAnswers, AliasesFillTheGivenArray) {
    ScriptedHandle h;
    h.state = 1;
    Bytes b;
    le32(b, 0);        // resume handle
    le32(b, 0x20000);  // sam
    le32(b, 2);
    le32(b, 0x20004);
    le32(b, 2);
    for (std::uint32_t rid : {1001u, 1002u}) {
        le32(b, rid);
        le16(b, 8);
        le16(b, 8);
        le32(b, 0x20008 + rid);
    }
    for (const char* n : {"bhal", "bhbe"}) {
        le32(b, 4);
        le32(b, 0);
        le32(b, 4);
        Bytes u = utf16z(n);
        b.insert(b.end(), u.begin(), u.end() - 2);
    }
    le32(b, 2);
    le32(b, 0);
    h.answers = {response(b)};
    rpc::policy_handle domainHandle;
    auto sam = std::make_shared<samr::SamrSamArray>();
    samr::SamrEnumerateAliasesInDomain rpc(&domainHandle, 0, 0x10, sam, 0);
    rpc.ptype = 0;
    h.sendrecv(rpc);
    EXPECT_EQ(rpc.num_entries, 2);
    ASSERT_TRUE(sam->entries.has_value());
    EXPECT_EQ((*sam->entries)[1].idx, 1002);
    EXPECT_EQ(UnicodeString((*sam->entries)[1].name, false).toString(), "bhbe");
    // The request: the domain handle, resume 0, the flags.
    Bytes expected(20, 0);
    le32(expected, 0);
    le32(expected, 0x10);
    EXPECT_EQ(lastStub(h), expected);
}

}  // namespace
