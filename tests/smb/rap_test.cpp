// RAP share and server enumeration: parameter bytes, answer decoding within the data, the
// record mappings and the continuation loop that always ends.
#include <gtest/gtest.h>

#include "platform/cls/IOExceptions.hpp"
#include "smb/cmd/NetServerEnum2.hpp"
#include "smb/cmd/NetShareEnum.hpp"
#include "smb/status/CifsException.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace rivorido;
using Bytes = std::vector<std::uint8_t>;

Bytes params(CifsCmdTransaction& t) {
    Bytes b(64, 0xEE);
    b.resize(static_cast<std::size_t>(t.writeParametersWireFormat(b, 0)));
    return b;
}

TEST(RapRequests, ParameterBytes) {
    NetShareEnum shares;
    Bytes p = params(shares);
    ASSERT_EQ(p.size(), 19u);
    const Bytes expected{0, 0, 'W', 'r', 'L', 'e', 'h', 0, 'B', '1', '3', 'B', 'W', 'z', 0, 1, 0,
                         static_cast<std::uint8_t>(shares.maxDataCount), static_cast<std::uint8_t>(shares.maxDataCount >> 8)};
    EXPECT_EQ(p, expected);
    EXPECT_EQ(shares.name, "\\PIPE\\LANMAN");
    EXPECT_EQ(shares.timeout, 5000);
    EXPECT_EQ(shares.maxParameterCount, 8);

    NetServerEnum2 servers("workgroup", NetServerEnum2::SV_TYPE_ALL);
    Bytes s = params(servers);
    const std::string first(s.begin() + 2, s.begin() + 18);
    EXPECT_EQ(first, std::string("WrLehDO\0B16BBDz\0", 16));
    EXPECT_EQ(std::string(s.begin() + 26, s.end()), std::string("WORKGROUP\0", 10));
    EXPECT_EQ(s[20] | (s[21] << 8), 16384);
    servers.subCommand = CifsCmdTransaction::NET_SERVER_ENUM3;
    servers.reset(0, "fs01");
    Bytes s3 = params(servers);
    EXPECT_EQ(s3[0], 0xD7);
    EXPECT_EQ(std::string(s3.begin() + 2, s3.begin() + 18), std::string("WrLehDz\0B16BBDz\0", 16));
    EXPECT_EQ(std::string(s3.begin() + 26, s3.end()), std::string("WORKGROUP\0FS01\0", 15));
    EXPECT_NE(servers.toString().find("serverTypes=SV_TYPE_ALL]"), std::string::npos);
}

TEST(RapAnswers, SharesWithinTheData) {
    const std::string file = bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/rpc/corpus/rap-share-enum.bin");
    const Bytes b(file.begin(), file.end());
    NetShareEnumResponse r;
    r.readParametersWireFormat(b, 0, 8);
    EXPECT_EQ(r.converter, 0x40);
    r.readDataWireFormat(b, 8, static_cast<int>(b.size() - 8));
    ASSERT_EQ(r.shares.size(), 2u);
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[1]->getName(), "IPC$");
    EXPECT_EQ(r.results[1]->getType(), CifsShareInfo::TYPE_NAMED_PIPE);
    EXPECT_EQ(r.shares[0].netName, "share");
    EXPECT_EQ(r.shares[0].remark, "Data share");
    EXPECT_EQ(r.shares[1].getType(), CifsShareInfo::TYPE_NAMED_PIPE);
    EXPECT_EQ(r.shares[1].remark, "IPC Service");
    // Entries beyond the data are not read; a remark pointer outside it gives no remark.
    NetShareEnumResponse cut;
    cut.readParametersWireFormat(b, 0, 8);
    cut.readDataWireFormat(b, 8, 30);
    ASSERT_EQ(cut.shares.size(), 1u);
    EXPECT_EQ(cut.shares[0].remark, "");
    EXPECT_THROW(cut.readParametersWireFormat(b, 0, 7), cls::io::IOException);
}

TEST(RapRecords, TypeMappings) {
    struct Case {
        std::uint32_t type;
        int kind;
    } shares[] = {{0x80000003u, 16}, {0x80000000u, 8}, {1, 32}, {0, 8}, {3, 16}};
    for (const Case& c : shares) EXPECT_EQ(CifsShareInfo("x", static_cast<int>(c.type), "").getType(), c.kind) << c.type;
    NetServerEnum2Response::ServerInfo1 s;
    s.type = 0x80001000u;
    EXPECT_EQ(s.getType(), 2);
    s.type = 3;
    EXPECT_EQ(s.getType(), 4);
    EXPECT_EQ(CifsShareInfo("a", 0, "x"), CifsShareInfo("a", 1, "y"));
    EXPECT_EQ(CifsShareInfo("a", 0x10, "r").toString(), "SmbShareInfo[netName=a,type=0x00000010,remark=r]");
}

// Answers scripted per send: status and server names.
struct Script {
    std::vector<std::pair<int, std::vector<std::string>>> answers;
    std::vector<std::string> lastNamesSent;
    std::size_t next = 0;
    void operator()(NetServerEnum2& rq, NetServerEnum2Response& rs) {
        lastNamesSent.push_back(rq.lastName);
        ASSERT_LT(next, answers.size()) << "sent once too often";
        rs.status = answers[next].first;
        rs.servers.clear();
        for (const auto& n : answers[next].second) {
            NetServerEnum2Response::ServerInfo1 s;
            s.name = n;
            rs.servers.push_back(s);
        }
        rs.lastName = rs.servers.empty() ? "" : rs.servers.back().name;
        ++next;
    }
};

TEST(RapServerEnumeration, ContinuationEndsByItself) {
    struct Case {
        std::vector<std::pair<int, std::vector<std::string>>> answers;
        std::vector<std::string> expected;
        std::size_t sends;
    } cases[] = {
        {{{0, {"A", "B"}}}, {"A", "B"}, 1},
        {{{234, {"A", "B"}}, {0, {"B", "C"}}}, {"A", "B", "C"}, 2},
        {{{234, {}}}, {}, 1},                          // more data but nothing to resume after
        {{{234, {"A", "B"}}, {234, {"B"}}}, {"A"}, 2},  // the last name does not move on
    };
    for (const Case& c : cases) {
        Script script{c.answers, {}, 0};
        auto got = enumerateServers("wg", NetServerEnum2::SV_TYPE_ALL, true, std::ref(script));
        std::vector<std::string> names;
        for (const auto& s : got) names.push_back(s.name);
        EXPECT_EQ(names, c.expected);
        EXPECT_EQ(script.next, c.sends);
    }
    Script refused{{{5, {}}}, {}, 0};
    try {
        enumerateServers("wg", NetServerEnum2::SV_TYPE_ALL, true, std::ref(refused));
        FAIL();
    } catch (const CifsException& e) {
        EXPECT_EQ(e.getNtStatus(), 5);
    }
    // A server (not a workgroup) is not continued.
    Script once{{{234, {"A", "B"}}}, {}, 0};
    EXPECT_EQ(enumerateServers("wg", NetServerEnum2::SV_TYPE_ALL, false, std::ref(once)).size(), 1u);
}

}  // namespace
