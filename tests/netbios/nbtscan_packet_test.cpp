// The node-status query bytes, the decoding of answers and the classification of names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netbios/nbtscan/nbtstat.hpp"
#include "tests/netbios/nbtscan_fixture.hpp"

namespace {

using namespace rivorido::netbios::nbtscan;
using nbttest::Bytes;
using nbttest::nodeStatusReply;
using nbttest::ReplyName;
using nbttest::ReplyShape;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(NbtscanQuery, IsFiftyBytesAskingStarForNbstat) {
    Bytes want = {0x03, 0xE8, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 'C', 'K'};
    want.insert(want.end(), 30, 'A');
    want.insert(want.end(), {0x00, 0x00, 0x21, 0x00, 0x01});
    const auto q = makeNodeStatusQuery(1000);
    EXPECT_EQ(Bytes(q.begin(), q.end()), want);

    const auto last = makeNodeStatusQuery(1253);
    EXPECT_EQ(last[0], 0x04);
    EXPECT_EQ(last[1], 0xE5);
    EXPECT_TRUE(std::equal(last.begin() + 2, last.end(), want.begin() + 2));
}

TEST(NbtscanPackName, PadsWithBlanksCutsLongNamesAndEndsWithTheType) {
    std::array<std::uint8_t, 34> out{};
    EXPECT_EQ(NETBIOS_pack_name("FILESERVER", 0x20, out), 33);
    EXPECT_EQ(Bytes(out.begin(), out.end()),
              bytesOf(std::string("\x20") + "EGEJEMEFFDEFFCFGEFFC" + "CACACACACA" + "CA" + std::string(1, '\0')));
    NETBIOS_pack_name("ABCDEFGHIJKLMNOPQRST", 0x1B, out);
    EXPECT_EQ(std::string(out.begin() + 1, out.begin() + 33), "EBECEDEEEFEGEHEIEJEKELEMENEOEPBL");

    std::vector<std::uint8_t> raw;
    EXPECT_EQ(NETBIOS_raw_pack_name(std::vector<std::uint8_t>{0x01, 0xFF}, raw), 5u);
    EXPECT_EQ(raw, (Bytes{0x04, 'A', 'B', 'P', 'P', 0x00}));
    EXPECT_THROW(NETBIOS_raw_pack_name(std::vector<std::uint8_t>(128, 0), raw), std::invalid_argument);
}

struct UnpackCase {
    Bytes in;
    std::size_t outSize;
    int result;
    std::string text;
    std::size_t endPos;
};

TEST(NbtscanUnpack, DecodesOrReportsAndConsumesOnlyInsideTheInput) {
    const Bytes star = [] {
        Bytes b = {0x20, 'C', 'K'};
        b.insert(b.end(), 30, 'A');
        b.push_back(0);
        return b;
    }();
    Bytes badChar = star;
    badChar[5] = 'Q';
    const std::vector<UnpackCase> cases = {
        {star, 33, 16, "*", 34},
        {star, 17, 16, "*", 34},
        {star, 16, UNPACK_NO_ROOM, "", 34},  // no room for the terminating zero
        {{0x03, 'A', 'B', 'C', 0x00}, 33, UNPACK_ODD_LENGTH, "", 5},
        {badChar, 33, UNPACK_BAD_CHARACTER, "", 34},
        {{0x04, 'E', 'B', 'E', 'C', 0x00}, 33, 2, "AB", 6},
        {{0x04, 'E', 'B', 'E', 'C'}, 33, UNPACK_PAST_END, "", 0},  // the closing byte is missing
        {{0x20, 'C', 'K'}, 33, UNPACK_PAST_END, "", 0},
        {{}, 33, UNPACK_PAST_END, "", 0},
        {{0x00, 0x00}, 33, 0, "", 2},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const UnpackCase& c = cases[i];
        std::size_t pos = 0;
        std::string out = "junk";
        EXPECT_EQ(NETBIOS_unpack(c.in, pos, out, c.outSize), c.result) << "case " << i;
        EXPECT_EQ(pos, c.endPos) << "case " << i;
        if (c.result >= 0) {
            EXPECT_EQ(out, c.text) << "case " << i;
        }
    }
}

TEST(NbtscanServiceNames, FollowTheTypeAndTheGroupFlag) {
    struct Case {
        std::string name;
        std::uint8_t type;
        bool group;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"PC1", 0x00, false, "Workstation Service"},  {"IS~WEB", 0x00, false, "IIS"},
        {"PC1", 0x01, false, "Messenger Service<1>"}, {"PC1", 0x03, false, "Messenger Service<3>"},
        {"PC1", 0x06, false, "RAS Server Service"},   {"WG", 0x1B, false, "Domain Master Browser"},
        {"WG", 0x1D, false, "Master Browser"},        {"\x01\x02__MSBROWSE__\x02", 0x01, true, "Master Browser"},
        {"PC1", 0x1F, false, "NetDDE Service"},       {"PC1", 0x20, false, "File Server Service"},
        {"PC1", 0x21, false, "RAS Client Service"},   {"PC1", 0x22, false, "MS Exchange Interchange"},
        {"PC1", 0x23, false, "MS Exchange Store"},    {"PC1", 0x24, false, "MS Exchange Directory"},
        {"PC1", 0x30, false, "Modem Sharing Server Service"},
        {"PC1", 0x31, false, "Modem Sharing Client Service"},
        {"MLIX", 0x42, false, "Dr. Solomon AV Management"}, {"PC1", 0x42, false, std::nullopt},
        {"PC1", 0x43, false, "SMS Clients Remote Control"}, {"PC1", 0x44, false, "SMS Admin Remote Control Tool"},
        {"PC1", 0x45, false, "SMS Clients Remote Chat"},    {"PC1", 0x46, false, "SMS Clients Remote Transfer"},
        {"PC1", 0x52, false, "DEC Pathworks TCP svc"},      {"PC1", 0x6A, false, "MS Exchange IMC"},
        {"PC1", 0x87, false, "MS Exchange MTA"},            {"PC1", 0xBE, false, "Network Monitor Agent"},
        {"PC1", 0xBF, false, "Network Monitor Application"}, {"WG", 0x00, true, "Domain Name"},
        {"INet~Services", 0x1C, true, "IIS"},               {"WG", 0x1C, true, "Domain Controller"},
        {"WG", 0x1E, true, "Browser Service Elections"},    {"MLI_GROUP_BRAD", 0x42, true, "Dr. Solomon AV Management"},
        {"MLI_OTHER", 0x42, true, std::nullopt},            {"PC1", 0x1C, false, std::nullopt},
        {"WG", 0x20, true, std::nullopt},                   {"PC1", 0x99, false, std::nullopt},
    };
    for (const Case& c : cases) {
        NameEntry e;
        e.name = c.name;
        e.type = c.type;
        e.flags = c.group ? 0x8000 : 0;
        const auto got = NETBIOS_name(e);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.name << " " << int(c.type);
        if (got && c.want) {
            EXPECT_EQ(std::string(*got), *c.want) << c.name << " " << int(c.type);
        }
    }
}

struct Classified {
    std::string domain, computer, user;
    std::string flags;  // the letters of the flags set: S sharing, D dc, I iis, E exchange, N notes, R ras
    int undescribed;
};

std::string flagsOf(const NbtStatRecord& r) {
    std::string f;
    if (r.sharing) f += 'S';
    if (r.dc) f += 'D';
    if (r.iis) f += 'I';
    if (r.exchange) f += 'E';
    if (r.notes) f += 'N';
    if (r.ras) f += 'R';
    return f;
}

TEST(NbtscanClassification, DerivesDomainComputerUserAndServices) {
    struct Case {
        std::vector<ReplyName> names;
        Classified want;
    };
    const std::vector<Case> cases = {
        {{{"WORKGROUP", 0x00, true}, {"PC1", 0x00, false}, {"PC1", 0x20, false}, {"WORKGROUP", 0x1C, true}},
         {"WORKGROUP", "PC1", "", "SD", 0}},
        // A domain-controller name before the domain is known is not a DC.
        {{{"CORP", 0x1C, true}, {"CORP", 0x00, true}, {"DC1", 0x00, false}}, {"CORP", "DC1", "", "", 0}},
        {{{"IS~WEB", 0x00, false}, {"WEBHOST", 0x20, false}, {"INet~Services", 0x1C, true}},
         {"", "WEBHOST", "", "SI", 0}},
        {{{"PC1", 0x00, false}, {"PC1", 0x03, false}, {"JOHN DOE", 0x03, false}, {"ADMIN", 0x03, false}},
         {"", "PC1", "ADMIN", "", 0}},
        {{{"PC1", 0x00, false}, {"JOHN DOE", 0x03, false}}, {"", "PC1", "JOHN DOE", "", 0}},
        // Before any computer name a user equal to it still counts.
        {{{"PC1", 0x03, false}, {"PC1", 0x00, false}}, {"", "PC1", "PC1", "", 0}},
        {{{"GATE", 0x06, false}, {"GATE", 0x6A, false}, {"GATE", 0x2B, false}}, {"", "GATE", "", "ENR", 1}},
        {{{"ODD", 0x99, false}, {"WG", 0x20, true}, {"PC", 0x1F, false}}, {"", "PC", "", "", 2}},
        // Only unique names make a computer or a service; a group 0x20 is not sharing.
        {{{"WG", 0x01, true}, {"WG", 0x06, true}}, {"", "", "", "", 1}},
        {{{"PC\x01X\t", 0x00, false}, {"W G\x7F", 0x00, true}}, {"W G.", "PC.X", "", "", 0}},
        {{}, {"", "", "", "", 0}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        NbtStatRecord rec;
        ASSERT_TRUE(parse_nbtstat(nodeStatusReply(7, cases[i].names), rec)) << "case " << i;
        const Classified& w = cases[i].want;
        EXPECT_EQ(rec.domain, w.domain) << "case " << i;
        EXPECT_EQ(rec.computer, w.computer) << "case " << i;
        EXPECT_EQ(rec.user, w.user) << "case " << i;
        EXPECT_EQ(flagsOf(rec), w.flags) << "case " << i;
        EXPECT_EQ(rec.undescribed, w.undescribed) << "case " << i;
    }
}

TEST(NbtscanParseAnswer, ReadsNamesStatisticsAndTheHeaderFields) {
    ReplyShape shape;
    shape.mac = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    shape.goodSends = 0x01020304;
    NbtStatRecord rec;
    ASSERT_TRUE(parse_nbtstat(
        nodeStatusReply(0xBEEF, {{"NAS", 0x20, false}, {std::string("AB\0CD", 5), 0x00, false}, {"WG  ", 0x00, true}},
                        shape),
        rec));
    EXPECT_EQ(rec.transactionId, 0xBEEF);
    ASSERT_EQ(rec.names.size(), 3u);
    EXPECT_EQ(rec.names[0].name, "NAS");
    EXPECT_EQ(rec.names[0].type, 0x20);
    EXPECT_EQ(rec.names[0].flags, 0x0400);
    EXPECT_EQ(rec.names[1].name, "AB") << "a zero byte ends the name";
    EXPECT_EQ(rec.names[2].name, "WG");
    EXPECT_TRUE(rec.names[2].isGroup());
    EXPECT_EQ(rec.names[0].description.value_or(""), "File Server Service");
    EXPECT_TRUE(rec.hasStatistics);
    EXPECT_EQ(rec.mac, "00:11:22:aa:bb:cc");
    EXPECT_EQ(rec.statistics.numberGoodSends, 0x01020304u);
    EXPECT_FALSE(rec.truncated);
}

// 12 header bytes, the 34-byte record name, type, class, TTL and data length.
constexpr std::size_t kRecordHead = 12 + 34 + 10;

Bytes manyNames(int n, const ReplyShape& shape = {}) {
    std::vector<ReplyName> names;
    for (int i = 0; i < n; ++i) names.push_back({"N" + std::to_string(i), 0x20, false});
    return nodeStatusReply(1, names, shape);
}

TEST(NbtscanParseAnswer, KeepsAtMostAHundredNamesAndReadsOnlyInsideTheDatagram) {
    NbtStatRecord rec;
    const Bytes full = manyNames(120);
    ASSERT_TRUE(parse_nbtstat(full, rec));
    EXPECT_TRUE(rec.truncated);
    EXPECT_EQ(rec.names.size(), MAX_NAMES);
    EXPECT_EQ(rec.names.back().name, "N99");
    EXPECT_TRUE(rec.hasStatistics) << "statistics after all 120 names are inside this datagram";

    // What a scan receives of it: the first 1036 bytes, with a data length that fits.
    Bytes cut(full.begin(), full.begin() + RECEIVE_BUFFER_SIZE);
    const std::size_t rd = RECEIVE_BUFFER_SIZE - kRecordHead;
    cut[kRecordHead - 2] = static_cast<std::uint8_t>(rd >> 8);
    cut[kRecordHead - 1] = static_cast<std::uint8_t>(rd);
    ASSERT_TRUE(parse_nbtstat(cut, rec));
    EXPECT_TRUE(rec.truncated);
    EXPECT_EQ(rec.names.size(), (RECEIVE_BUFFER_SIZE - kRecordHead - 1) / NAME_ENTRY_SIZE);
    EXPECT_FALSE(rec.hasStatistics);
    EXPECT_EQ(rec.mac, "");
}

TEST(NbtscanParseAnswer, RefusesAnswersThatEndTooEarly) {
    const Bytes good = nodeStatusReply(1, {{"PC1", 0x00, false}});
    ReplyShape longer;
    longer.rdlength = 500;
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"short header", Bytes(good.begin(), good.begin() + 11)},
        {"header only", Bytes(good.begin(), good.begin() + 12)},
        {"name cut", Bytes(good.begin(), good.begin() + 30)},
        {"no closing byte", Bytes(good.begin(), good.begin() + 12 + 33)},
        {"fields cut", Bytes(good.begin(), good.begin() + kRecordHead - 1)},
        {"no name count", Bytes(good.begin(), good.begin() + kRecordHead)},
        {"data length too large", nodeStatusReply(1, {{"PC1", 0x00, false}}, longer)},
    };
    for (const auto& [what, bytes] : cases) {
        NbtStatRecord rec;
        rec.computer = "stale";
        EXPECT_FALSE(parse_nbtstat(bytes, rec, ParseTrace{0, nullptr})) << what;
        EXPECT_EQ(rec.computer, "") << what << ": the record is reset";
    }
    // A zero data length with a name count byte behind it still reads the count.
    Bytes zero(good.begin(), good.begin() + kRecordHead);
    zero[kRecordHead - 2] = zero[kRecordHead - 1] = 0;
    NbtStatRecord rec;
    EXPECT_FALSE(parse_nbtstat(zero, rec, ParseTrace{0, nullptr}));
    zero.push_back(0);
    EXPECT_TRUE(parse_nbtstat(zero, rec, ParseTrace{0, nullptr}));
}

TEST(NbtscanParseAnswer, ReportsADataLengthBeyondTheDatagram) {
    ReplyShape longer;
    longer.rdlength = 500;
    const Bytes b = nodeStatusReply(1, {{"PC1", 0x00, false}}, longer);
    nbttest::MemFile out;
    NbtStatRecord rec;
    EXPECT_FALSE(parse_nbtstat(b, rec, ParseTrace{0, out.get()}));
    EXPECT_EQ(out.text(), " ERROR: rdlength = 500, remaining bytes = " + std::to_string(b.size() - kRecordHead) + "\n");
}

TEST(NbtscanParseAnswer, ReadsOnBehindAMalformedRecordName) {
    for (const std::uint8_t bad : {std::uint8_t{'Z'}, std::uint8_t{'a'}}) {
        Bytes b = nodeStatusReply(1, {{"PC1", 0x20, false}});
        b[14] = bad;
        NbtStatRecord rec;
        ASSERT_TRUE(parse_nbtstat(b, rec));
        EXPECT_EQ(rec.computer, "PC1");
        EXPECT_TRUE(rec.sharing);
    }
}

TEST(NbtscanParseAnswer, TracesTheQuestionAndTheNodeCountWhenVeryVerbose) {
    const Bytes b = nodeStatusReply(1, {{"PC1", 0x00, false}, {"PC1", 0x20, false}});
    nbttest::MemFile quiet, loud;
    NbtStatRecord rec;
    ASSERT_TRUE(parse_nbtstat(b, rec, ParseTrace{1, quiet.get()}));
    EXPECT_EQ(quiet.text(), "");
    ASSERT_TRUE(parse_nbtstat(b, rec, ParseTrace{2, loud.get()}));
    EXPECT_EQ(loud.text(),
              " QUESTION SECTION:\n   name  = \"*\"\n   type  = NBSTAT\n   class = IN\n NODE COUNT = 2\n");
    EXPECT_EQ(printable_NETBIOS_question_type(0x20), "NB");
    EXPECT_EQ(printable_NETBIOS_question_type(0x99), "0x0099");
    EXPECT_EQ(printable_NETBIOS_question_class(0x8001), "0x8001");
}

TEST(NbtscanFixName, MasksUnprintableBytesAndStripsTrailingBlanks) {
    EXPECT_EQ(NETBIOS_fixname("PC\x01\x80Z  "), "PC..Z");
    EXPECT_EQ(NETBIOS_fixname("A\tB\t"), "A.B.") << "a control character is masked, not stripped";
    EXPECT_EQ(NETBIOS_fixname("   "), "");
    EXPECT_EQ(stripA(" A B  "), " A B");
    EXPECT_EQ(stripA("\t \n"), "");
}

}  // namespace
