// Name service packets: request bytes, decoding of answers (a real nmbd reply among them),
// and a replay of the committed answers under bounded random damage, which the decoders
// must survive by reading only inside the datagram.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "netbios/NameServicePacket.hpp"
#include "netbios/NbtAddress.hpp"
#include "netbios/NbtException.hpp"

using namespace rivorido::netbios;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string corpusDir() { return std::string(BH_TEST_FIXTURES) + "/netbios/nameservice"; }

Bytes readHex(const std::string& path) {
    std::ifstream in(path);
    Bytes out;
    std::string digits;
    for (char c; in.get(c);)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes corpus(const std::string& name) { return readHex(corpusDir() + "/" + name + ".hex"); }

const Bytes kServer20 = cat({{0x20}, bytesOf("FDEFFCFGEFFCCACACACACACACACACACA"), {0x00}});

NbtAddress::Ptr unknownAt(std::int32_t ip) {
    return std::make_shared<NbtAddress>(NbtAddress::UNKNOWN_NAME(), ip, false, NbtAddress::B_NODE);
}

}  // namespace

TEST(NameServicePackets, NameQueryRequestBytes) {
    NameQueryRequest q(Name("SERVER", 0x20, std::nullopt));
    q.nameTrnId = 0x1234;
    Bytes out(576, 0xEE);
    ASSERT_EQ(q.writeWireFormat(out, 0), 50);
    const Bytes expected = cat({{0x12, 0x34, 0x01, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kServer20,
                                {0x00, 0x20, 0x00, 0x01}});
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 50), expected);
    EXPECT_EQ(expected, corpus("name_query_request"));

    NameQueryRequest back(Name{});
    EXPECT_EQ(back.readWireFormat(expected, 0), 50);
    EXPECT_EQ(back.nameTrnId, 0x1234);
    EXPECT_TRUE(back.isRecurDesired);
    EXPECT_TRUE(back.isBroadcast);
    EXPECT_FALSE(back.isResponse);
    EXPECT_EQ(back.questionName->name, "SERVER");
    EXPECT_EQ(back.questionType, NameServicePacket::NB);
    EXPECT_EQ(back.questionClass, NameServicePacket::IN);
}

TEST(NameServicePackets, NodeStatusRequestAsksForTypeZero) {
    NodeStatusRequest q(Name("SERVER", 0x20, std::nullopt));
    q.nameTrnId = 7;
    Bytes out(576);
    ASSERT_EQ(q.writeWireFormat(out, 0), 50);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0x00);
    EXPECT_EQ(out[12 + 31], 'A');
    EXPECT_EQ(out[12 + 32], 'A');
    EXPECT_EQ(out[47], 0x21);
    EXPECT_EQ(q.questionName->hexCode, 0x20) << "the name's own type is kept";
    EXPECT_EQ(q.toString().rfind("NodeStatusRequest[nameTrnId=7,isResponse=false,opCode=QUERY,", 0), 0u) << q.toString();
}

TEST(NameServicePackets, ResponseWithANamePointer) {
    const Bytes wire = corpus("name_query_response_pointer");
    NameQueryResponse r;
    r.questionName = std::make_shared<Name>("SERVER", 0x20, std::nullopt);
    EXPECT_EQ(r.readWireFormat(wire, 0), static_cast<int>(wire.size()));
    EXPECT_EQ(r.recordName, r.questionName) << "the pointer names the question";
    EXPECT_TRUE(r.isResponse);
    EXPECT_TRUE(r.isAuthAnswer);
    EXPECT_EQ(r.ttl, 300);
    EXPECT_EQ(r.rDataLength, 12);
    ASSERT_EQ(r.addrEntry.size(), 2u);
    EXPECT_EQ(r.addrEntry[0]->toString(), "SERVER<20>/10.0.0.7");
    EXPECT_FALSE(r.addrEntry[0]->isGroupAddress());
    EXPECT_EQ(r.addrEntry[1]->getHostAddress(), "10.0.0.8");
    EXPECT_TRUE(r.addrEntry[1]->isGroupAddress());
    EXPECT_NE(r.toString().find(",addrEntry=[SERVER<20>/10.0.0.7,SERVER<20>/10.0.0.8]]"), std::string::npos)
        << r.toString();
}

TEST(NameServicePackets, NegativeResponseConsumesItsRecordWithoutEntries) {
    const Bytes wire = corpus("name_query_response_negative");
    NameQueryResponse r;
    EXPECT_EQ(r.readWireFormat(wire, 0), static_cast<int>(wire.size()));
    EXPECT_EQ(r.resultCode, 3);
    EXPECT_EQ(r.recordName->name, "SERVER");
    ASSERT_EQ(r.addrEntry.size(), 1u);
    EXPECT_EQ(r.addrEntry[0], nullptr);
    EXPECT_NE(r.toString().find(",resultCode=3,"), std::string::npos);
    EXPECT_NE(r.toString().find(",resultCodeString=0x3,questionClassString=,, recordClassString="), std::string::npos)
        << r.toString();
}

TEST(NameServicePackets, NodeStatusFromARealNmbd) {
    const Bytes wire = corpus("node_status_nmbd");
    auto query = unknownAt(0x0AE70701);
    NodeStatusResponse r(query);
    EXPECT_EQ(r.readWireFormat(wire, 0), static_cast<int>(wire.size()));
    EXPECT_EQ(r.recordType, NameServicePacket::NBSTAT);
    EXPECT_EQ(r.numberOfNames, 5);
    ASSERT_EQ(r.addressArray.size(), 5u);
    // The first name of the asked type names the asked address itself.
    EXPECT_EQ(r.addressArray[0], query);
    EXPECT_EQ(query->toString(), "BHPEER<00>/10.231.7.1");
    EXPECT_TRUE(query->isActive());
    EXPECT_EQ(r.addressArray[2]->toString(), "BHPEER<20>/10.231.7.1");
    EXPECT_EQ(r.addressArray[3]->toString(), "BHTEST<00>/10.231.7.1");
    EXPECT_TRUE(r.addressArray[3]->isGroupAddress());
    EXPECT_EQ(r.addressArray[4]->getNameType(), 0x1E);
    EXPECT_EQ(r.macAddress, Bytes(6, 0));
    EXPECT_EQ(r.stats.size(), 46u);
}

TEST(NameServicePackets, NodeStatusWithStatisticsAndAScope) {
    const Bytes wire = corpus("node_status_scoped");
    auto query = std::make_shared<NbtAddress>(Name("PC1", 0x20, std::string("corp")), 0x0A000009, false,
                                              NbtAddress::B_NODE);
    NodeStatusResponse r(query);
    EXPECT_EQ(r.readWireFormat(wire, 0), static_cast<int>(wire.size()));
    EXPECT_EQ(r.recordName->scope, "corp");
    EXPECT_EQ(r.numberOfNames, 3);
    EXPECT_EQ(r.macAddress, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(r.stats.size(), 46u);
    ASSERT_EQ(r.addressArray.size(), 3u);
    EXPECT_EQ(r.addressArray[2], query) << "same name and type";
    EXPECT_EQ(query->getMacAddress(), r.macAddress);
    EXPECT_EQ(r.addressArray[0]->toString(), "PC1<00>.corp/10.0.0.9");
    EXPECT_TRUE(r.addressArray[1]->isGroupAddress());
}

TEST(NameServicePackets, MalformedAnswersFailOrAreCutToTheirRecord) {
    const Bytes nmbd = corpus("node_status_nmbd");
    const std::size_t rdlenAt = 12 + 34 + 8;  // after the record name, type, class and ttl

    {
        SCOPED_TRACE("data length past the datagram");
        Bytes w = nmbd;
        w[rdlenAt] = 0x01;  // 0x0189
        NodeStatusResponse r(unknownAt(1));
        EXPECT_THROW(r.readWireFormat(w, 0), NbtException);
    }
    {
        SCOPED_TRACE("more names announced than the record holds");
        Bytes w(nmbd.begin(), nmbd.begin() + static_cast<std::ptrdiff_t>(rdlenAt));
        const Bytes rdata = cat({{10}, Bytes(nmbd.begin() + 57, nmbd.begin() + 57 + 2 * 18)});  // 2 whole names
        w.push_back(0);
        w.push_back(static_cast<std::uint8_t>(rdata.size()));
        w.insert(w.end(), rdata.begin(), rdata.end());
        NodeStatusResponse r(unknownAt(1));
        EXPECT_EQ(r.readWireFormat(w, 0), static_cast<int>(w.size()));
        EXPECT_EQ(r.numberOfNames, 10);
        EXPECT_EQ(r.addressArray.size(), 2u);
        EXPECT_EQ(r.macAddress, Bytes(6, 0)) << "it would lie after the tenth name";
        EXPECT_TRUE(r.stats.empty());
    }
    {
        SCOPED_TRACE("query response data not a multiple of six");
        Bytes w = corpus("name_query_response_pointer");
        w.resize(w.size() - 2);
        w[12 + 2 + 8 + 1] = 10;  // rdlength 10: one entry and four stray bytes
        NameQueryResponse r;
        EXPECT_EQ(r.readWireFormat(w, 0), static_cast<int>(w.size()));
        ASSERT_EQ(r.addrEntry.size(), 1u);
        EXPECT_EQ(r.addrEntry[0]->getHostAddress(), "10.0.0.7");
    }
    {
        SCOPED_TRACE("every shorter prefix of a real answer");
        for (std::size_t cut = 0; cut < nmbd.size(); ++cut) {
            const Bytes w(nmbd.begin(), nmbd.begin() + static_cast<std::ptrdiff_t>(cut));
            NodeStatusResponse r(unknownAt(1));
            EXPECT_THROW(r.readWireFormat(w, 0), NbtException) << cut;
        }
    }
}

// Replays every committed answer through every decoder, then damages it at random (fixed
// seed, bounded rounds): the decoders either read it or fail with the layer's failure, and
// never touch memory past the datagram (the sanitizers watch that).
TEST(NameServicePackets, CorpusReplayUnderRandomDamage) {
    std::vector<std::pair<std::string, Bytes>> items;
    for (const auto& e : std::filesystem::directory_iterator(corpusDir()))
        if (e.path().extension() == ".hex") items.emplace_back(e.path().filename().string(), readHex(e.path()));
    std::sort(items.begin(), items.end());
    ASSERT_GE(items.size(), 5u);

    std::mt19937 rng(0x5eed);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    auto decodeAll = [](const Bytes& w) {
        // A datagram in a buffer of exactly its size, so any read past it is caught.
        const auto exact = std::make_unique<std::uint8_t[]>(w.size() + 1);
        std::copy(w.begin(), w.end(), exact.get());
        const std::span<const std::uint8_t> d(exact.get(), w.size());
        int accepted = 0;
        auto attempt = [&](NameServicePacket& p) {
            try {
                const int n = p.readWireFormat(d, 0);
                EXPECT_GE(n, NameServicePacket::HEADER_LENGTH);
                EXPECT_LE(static_cast<std::size_t>(n), d.size());
                (void)p.toString();
                ++accepted;
            } catch (const NbtException&) {
            }
        };
        NameQueryRequest q(Name{});
        NameQueryResponse qr;
        NodeStatusRequest s(Name{});
        NodeStatusResponse sr(unknownAt(0x7F000001));
        attempt(q);
        attempt(qr);
        attempt(s);
        attempt(sr);
        for (const auto& a : sr.addressArray) (void)a->toString();
        return accepted;
    };

    for (const auto& [name, wire] : items) {
        SCOPED_TRACE(name);
        EXPECT_GT(decodeAll(wire), 0) << "the undamaged answer decodes";
        for (int round = 0; round < 1500; ++round) {
            Bytes w = wire;
            const int edits = 1 + static_cast<int>(pick(4));
            for (int k = 0; k < edits && !w.empty(); ++k) {
                switch (pick(5)) {
                    case 0: w[pick(w.size())] ^= static_cast<std::uint8_t>(1u << pick(8)); break;
                    case 1: w[pick(w.size())] = static_cast<std::uint8_t>(pick(256)); break;
                    case 2: w[pick(w.size())] = 0xFF; break;  // counts and lengths at their largest
                    case 3: w.resize(pick(w.size())); break;
                    case 4: w.insert(w.begin() + static_cast<std::ptrdiff_t>(pick(w.size())), static_cast<std::uint8_t>(pick(256))); break;
                }
            }
            decodeAll(w);
        }
    }
}
