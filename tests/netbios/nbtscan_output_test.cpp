// The command line's output forms, its packet dump, its usage text and its options. Nothing
// here sends a datagram: the targets that get as far as a scan cover no address.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "netbios/nbtscan/nbtscan.hpp"
#include "tests/netbios/nbtscan_fixture.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace rivorido::netbios::nbtscan;
using nbttest::MemFile;
using nbttest::nodeStatusReply;
using nbttest::ReplyName;
using nbttest::ReplyShape;

NbtStatRecord answer(const char* from, const std::vector<ReplyName>& names, bool withStats = true) {
    ReplyShape shape;
    shape.mac = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    shape.withStats = withStats;
    NbtStatRecord rec;
    EXPECT_TRUE(parse_nbtstat(nodeStatusReply(1, names, shape), rec));
    rec.sender.sin_family = AF_INET;
    rec.sender.sin_addr.s_addr = htonl(nbttest::ip(from));
    return rec;
}

std::string show(const NbtStatRecord& rec, bool full, const Options& o, const ReverseLookup& reverse = {}) {
    MemFile out;
    display_nbtstat(out.get(), rec, full, o, reverse);
    return out.text();
}

// The two columns of a line: the address in 15 characters, a blank, the names in 31.
std::string row(std::string address, std::string names) {
    address.resize(15, ' ');
    names.resize(31, ' ');
    return address + " " + names;
}

const std::vector<ReplyName> kPc1 = {{"WORKGROUP", 0x00, true}, {"PC1", 0x00, false}, {"PC1", 0x20, false}};

TEST(NbtscanDisplayLine, ShowsAddressNamesAndFlags) {
    Options o;
    o.no_inverse_lookup = true;
    EXPECT_EQ(show(answer("192.168.1.20", kPc1), false, o),
              "192.168.1.20    WORKGROUP\\PC1                   SHARING\n");
    o.show_mac_address = true;
    EXPECT_EQ(show(answer("192.168.1.20", kPc1), false, o),
              "192.168.1.20    WORKGROUP\\PC1                   00:11:22:aa:bb:cc SHARING\n");
    o.show_mac_address = false;

    const std::vector<ReplyName> everything = {
        {"WG", 0x00, true},        {"PC1", 0x00, false},          {"PC1", 0x20, false},
        {"WG", 0x1C, true},        {"INet~Services", 0x1C, true}, {"PC1", 0x6A, false},
        {"PC1", 0x2B, false},      {"PC1", 0x06, false},          {"JOHN DOE", 0x03, false}};
    EXPECT_EQ(show(answer("10.0.0.1", everything), false, o),
              "10.0.0.1        WG\\PC1                          SHARING DC IIS EXCHANGE NOTES RAS ? "
              "U=\"JOHN DOE\"\n");
    EXPECT_EQ(show(answer("10.0.0.1", {{"PC1", 0x00, false}, {"ADMIN", 0x03, false}}), false, o),
              row("10.0.0.1", "\\PC1") + " U=ADMIN\n");
    EXPECT_EQ(show(answer("10.0.0.2", {}), false, o), row("10.0.0.2", "-no name-") + "\n");
    EXPECT_EQ(show(answer("10.0.0.3", {{"WG", 0x00, true}}), false, o), row("10.0.0.3", "WG\\") + "\n");
}

TEST(NbtscanDisplayFull, ListsEveryNameThenTheEtherLine) {
    Options o;
    o.no_inverse_lookup = true;
    o.show_mac_address = true;  // the MAC moves to the ETHER line
    const std::vector<ReplyName> names = {
        {"NASBOX", 0x00, false}, {"NASBOX", 0x20, false}, {"TESTGRP", 0x1E, true}, {"ODD\x01", 0x99, false}};
    const std::string table =
        "10.77.0.2       TESTGRP\\NASBOX                  SHARING ?\n"
        "  NASBOX         <00> UNIQUE Workstation Service\n"
        "  NASBOX         <20> UNIQUE File Server Service\n"
        "  TESTGRP        <1e> GROUP  Browser Service Elections\n"
        "  ODD.           <99> UNIQUE -unknown-\n";
    auto withDomain = names;
    withDomain.insert(withDomain.begin(), ReplyName{"TESTGRP", 0x00, true});
    const std::string domainLine = "  TESTGRP        <00> GROUP  Domain Name\n";
    const std::string first = table.substr(0, table.find('\n') + 1);
    const std::string rest = table.substr(first.size());

    EXPECT_EQ(show(answer("10.77.0.2", withDomain), true, o,
                   [](std::uint32_t) -> std::string {
                       ADD_FAILURE() << "-n asks no reverse lookup";
                       return "";
                   }),
              first + domainLine + rest + "  00:11:22:aa:bb:cc   ETHER\n\n");

    o.no_inverse_lookup = false;
    std::uint32_t asked = 0;
    EXPECT_EQ(show(answer("10.77.0.2", withDomain), true, o,
                   [&](std::uint32_t a) {
                       asked = a;
                       return std::string("nasbox.test");
                   }),
              first + domainLine + rest + "  00:11:22:aa:bb:cc   ETHER  nasbox.test\n\n");
    EXPECT_EQ(asked, nbttest::ip("10.77.0.2"));

    o.no_inverse_lookup = true;
    EXPECT_EQ(show(answer("10.0.0.9", {}, false), true, o), row("10.0.0.9", "-no name-") + "\n     ETHER\n\n");
}

TEST(NbtscanDumpPacket, PrintsTheHeaderFieldsAndTheDataInLinesOfSixteen) {
    std::vector<std::uint8_t> p = {0x04, 0x00, 0x85, 0x90, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04};
    const std::string data = "ABCDEFGHIJKLMNOPQR\x01T";
    p.insert(p.end(), data.begin(), data.end());
    MemFile out;
    dump_nbtpacket(p, out.get());
    EXPECT_EQ(out.text(),
              "DUMP OF PACKET\n"
              "  tranid       = 1024\n"
              "  flags        = 0x8590 - RSP op=Query AA RD RA B rcode=0\n"
              "  query count  = 1\n"
              "  answer count = 2\n"
              "  ns count     = 3\n"
              "  ar count     = 4\n"
              "\n"
              "  data bytes ... 32\n"
              "\t41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\n"
              "\t51 52 01 54                                       QR.T\n"
              "\n");

    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> flags = {
        {{0, 0, 0x30, 0x03}, "0x3003 - REQ op=Release rcode=3"},
        {{0, 0, 0x40, 0x00}, "0x4000 - REQ op=Refresh rcode=0"},
        {{0, 0, 0x2A, 0x0F}, "0x2a0f - REQ op=5 TC rcode=15"},
    };
    for (const auto& [bytes, want] : flags) {
        MemFile o;
        dump_nbtpacket(bytes, o.get());
        const std::string text = o.text();
        EXPECT_NE(text.find("  flags        = " + want + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("  data bytes ... 4\n\n"), std::string::npos) << "no data lines: " << text;
    }
}

struct CliRun {
    int status;
    std::string out, err;
};

CliRun run(std::vector<const char*> args) {
    args.insert(args.begin(), "nbtscan");
    MemFile out, err;
    Environment env;
    env.out = out.get();
    env.err = err.get();
    env.resolve = nbttest::literalOnly;
    env.reverse = [](std::uint32_t) {
        ADD_FAILURE() << "no reverse lookups here";
        return std::string();
    };
    const int status = nbtscan_run(static_cast<int>(args.size()), args.data(), env);
    return {status, out.text(), err.text()};
}

const std::string kUsage =
    "nbtscan 1.0.35 - 2008-04-08 - NetBIOS name table scanner\n"
    "\n"
    "usage: nbtscan [options] target [targets...]\n"
    "\n"
    "   Targets are lists of IP addresses, DNS names, or address\n"
    "   ranges. Ranges can be in /nbits notation (\"192.168.12.0/24\")\n"
    "   or with a range in the last octet (\"192.168.12.64-97\")\n"
    "\n"
    "   -V        show Version information\n"
    "   -f        show Full NBT resource record responses (recommended)\n"
    "   -H        generate HTTP headers\n"
    "   -v        turn on more Verbose debugging\n"
    "   -n        No looking up inverse names of IP addresses responding\n"
    "   -p <n>    bind to UDP Port <n> (default=0)\n"
    "   -m        include MAC address in response (implied by '-f')\n"
    "   -T <n>    Timeout the no-responses in <n> seconds (default=2 secs)\n"
    "   -w <n>    Wait <n> msecs after each write (default=10 ms)\n"
    "   -t <n>    Try each address <n> tries (default=1)\n";

TEST(NbtscanCommandLine, WithoutTargetsPrintsTheUsageAndFails) {
    const CliRun r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(run({"-n", "-v"}).status, 1);
}

TEST(NbtscanCommandLine, RefusesUnknownOptionsMissingAndBadValues) {
    const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
        {{"-x", "10.0.0.1"}, "nbtscan: invalid option -- 'x'\n"},
        {{"-n", "-s", ":", "10.0.0.1"}, "nbtscan: invalid option -- 's'\n"},
        {{"-n:", "10.0.0.1"}, "nbtscan: invalid option -- ':'\n"},
        {{"10.0.0.1", "-T"}, "nbtscan: option requires an argument -- 'T'\n"},
        {{"-T", "abc", "10.0.0.1"}, "nbtscan: invalid value \"abc\" for -T\n"},
        {{"-w-5", "10.0.0.1"}, "nbtscan: invalid value \"-5\" for -w\n"},
        {{"-p", "65536", "10.0.0.1"}, "nbtscan: invalid value \"65536\" for -p\n"},
        {{"-t", "", "10.0.0.1"}, "nbtscan: invalid value \"\" for -t\n"},
    };
    for (const auto& [args, first] : cases) {
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 1) << first;
        EXPECT_EQ(r.err, first + kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(NbtscanCommandLine, PrintsTheVersionAndSucceeds) {
    for (const auto& args : std::vector<std::vector<const char*>>{{"-V"}, {"--version"}, {"-nV", "10.0.0.1"}}) {
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "nbtscan 1.0.35 - 2008-04-08 - NetBIOS name table scanner\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(NbtscanCommandLine, ReportsInvalidTargetsAndFailsWhenNoneIsLeft) {
    const CliRun r = run({"-n", "10.0.0", "10.0.0.1/8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ERROR: invalid target specification: [10.0.0] is an invalid target (bad IP/hostname)\n"
              "ERROR: invalid target specification: subnet /8 is too large (16 max)\n");
    EXPECT_EQ(r.out, "");

    // A valid target that covers no address scans nothing and ends at once.
    const CliRun ok = run({"-n", "10.0.0", "127.0.0.0/31"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "ERROR: invalid target specification: [10.0.0] is an invalid target (bad IP/hostname)\n");
}

TEST(NbtscanCommandLine, AcceptsTheOptionsWithoutEffectAndWritesTheHttpHeader) {
    EXPECT_EQ(run({"-C", "-P", "-b", "-1", "-n", "127.0.0.0/31"}).status, 0);
    const CliRun r = run({"-H", "-n", "--", "127.0.0.0/31"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Content-type: text/plain\n\n");
    EXPECT_EQ(r.err, "");
}

TEST(NbtscanCommandLine, CreatesTheOutputFileOrFallsBackToStandardOutput) {
    bhtest::TempDir dir;
    const std::string file = dir.sub("scan.txt");
    bhtest::writeFile(file, "old contents");
    EXPECT_EQ(run({"-n", "-O", file.c_str(), "127.0.0.0/31"}).status, 0);
    EXPECT_EQ(bhtest::readFile(file), "");
    const std::string missing = dir.sub("no/such/dir");
    EXPECT_EQ(run({"-n", "-O", missing.c_str(), "127.0.0.0/31"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(NbtscanProgram, ExitsWithTheCoresStatus) {
    const std::string program = std::string(BH_BINARY_DIR) + "/bin/nbtscan";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    const auto status = [&](const std::string& args) {
        const int s = std::system(("'" + program + "' " + args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    };
    EXPECT_EQ(status(""), 1);
    EXPECT_EQ(status("-V"), 0);
    EXPECT_EQ(status("-q"), 1);
}

}  // namespace
