// Replays the committed answer corpus (the fuzz target's seeds) through every decoder and
// printer of received datagrams, so the sanitizer build checks them on each run. Files named
// ok-* must parse, bad-* must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "netbios/nbtscan/nbtscan.hpp"
#include "netbios/nbtscan/nbtstat.hpp"
#include "tests/netbios/nbtscan_fixture.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace rivorido::netbios::nbtscan;

const std::string kCorpus = std::string(BH_TEST_FIXTURES) + "/nbtscan/corpus";

std::vector<std::uint8_t> load(const std::filesystem::path& p) {
    const std::string s = bhtest::readFile(p.string());
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(NbtscanCorpus, EveryFileDecodesAsItsNameSays) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(kCorpus)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 10u);

    Options o;
    o.no_inverse_lookup = true;
    o.show_mac_address = true;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        const auto bytes = load(path);
        nbttest::MemFile trace, shown;
        NbtStatRecord rec;
        const bool parsed = parse_nbtstat(bytes, rec, ParseTrace{2, trace.get()});
        EXPECT_EQ(parsed, name.rfind("ok-", 0) == 0) << name;
        if (parsed) {
            EXPECT_LE(rec.names.size(), MAX_NAMES) << name;
            display_nbtstat(shown.get(), rec, false, o);
            display_nbtstat(shown.get(), rec, true, o);
            EXPECT_FALSE(shown.text().empty()) << name;
        }
        dump_nbtpacket(bytes, shown.get());
        EXPECT_NE(shown.text().find("  data bytes ... " + std::to_string(bytes.size()) + "\n"), std::string::npos)
            << name;
    }
}

TEST(NbtscanCorpus, TheServerAnswerClassifiesLikeARealNode) {
    NbtStatRecord rec;
    ASSERT_TRUE(parse_nbtstat(load(kCorpus + "/ok-nmbd.bin"), rec));
    EXPECT_EQ(rec.domain, "TESTGRP");
    EXPECT_EQ(rec.computer, "NASBOX");
    EXPECT_EQ(rec.user, "");
    EXPECT_TRUE(rec.sharing);
    EXPECT_FALSE(rec.dc);
    EXPECT_EQ(rec.undescribed, 0);
    EXPECT_EQ(rec.mac, "00:00:00:00:00:00");
    EXPECT_EQ(rec.transactionId, 1000);

    ASSERT_TRUE(parse_nbtstat(load(kCorpus + "/ok-120-names-cut.bin"), rec));
    EXPECT_TRUE(rec.truncated);
    EXPECT_EQ(rec.names.size(), 54u);
    EXPECT_FALSE(rec.hasStatistics);
}

}  // namespace
