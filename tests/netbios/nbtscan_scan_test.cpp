// Scans end to end against responders on 127.0.0.x:137, each test in a network namespace
// of its own, so no datagram can leave the test and port 137 is free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "netbios/nbtscan/nbtscan.hpp"
#include "netbios/nbtscan/scan.hpp"
#include "platform/log/Log.hpp"
#include "tests/netbios/nbtscan_fixture.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace rivorido::netbios::nbtscan;
using nbttest::Answer;
using nbttest::MemFile;
using nbttest::ReplyName;
using nbttest::Responder;
using nbttest::Script;

const std::vector<ReplyName> kNas = {{"WORKGROUP", 0x00, true}, {"NAS", 0x00, false}, {"NAS", 0x20, false}};
const std::vector<ReplyName> kPrinter = {{"WORKGROUP", 0x00, true}, {"PRINTER", 0x00, false}};

Script script(const std::vector<ReplyName>& names, Answer answer = Answer::Normal) {
    Script s;
    s.names = names;
    s.shape.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
    s.answer = answer;
    return s;
}

class NbtscanLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = nbttest::enterPrivateNetwork();
        if (!why.empty()) GTEST_SKIP() << "needs a private network namespace: " << why;
    }

    Responder& respond(const char* address, Script s) {
        responders_.push_back(std::make_unique<Responder>(address, std::move(s)));
        EXPECT_TRUE(responders_.back()->ok()) << "cannot bind " << address << ":137";
        return *responders_.back();
    }

    static ScanSettings quick(int timeout = 2) {
        ScanSettings s;
        s.timeout_secs = timeout;
        s.write_sleep_msecs = 0;
        return s;
    }

    std::vector<std::unique_ptr<Responder>> responders_;
};

// Records what the loop reports.
class Recorder : public ScanHandler {
public:
    void answered(const NbtStatRecord& rec) override { accepted.push_back(rec); }
    void ignored(const NbtStatRecord& rec) override { refused.push_back(rec); }
    void unparsable(const sockaddr_in& from) override { bad.push_back(dottedQuad(ntohl(from.sin_addr.s_addr))); }
    void sending(std::uint32_t a) override { sent.push_back(dottedQuad(a)); }
    std::vector<NbtStatRecord> accepted, refused;
    std::vector<std::string> bad, sent;
};

std::vector<std::string> senders(const std::vector<NbtStatRecord>& recs) {
    std::vector<std::string> out;
    for (const auto& r : recs) out.push_back(dottedQuad(r.senderAddress()));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(NbtscanLoopback, EndsAtOnceWhenEveryTargetAnsweredAndKeepsTheSendersAndIds) {
    Responder& nas = respond("127.0.0.10", script(kNas));
    Responder& printer = respond("127.0.0.11", script(kPrinter));
    TargetList targets(nbttest::literalOnly);
    std::string errbuf;
    ASSERT_TRUE(targets.parse_target_range("127.0.0.10-11", errbuf));
    Recorder rec;
    ScanSettings s = quick(30);  // the end must come from the answers, not the time-out
    const ScanResult r = runScan(targets, s, rec);

    EXPECT_EQ(r.end, ScanEnd::Completed);
    EXPECT_EQ(r.sent, 2u);
    EXPECT_EQ(r.received, 2u);
    EXPECT_EQ(rec.sent, (std::vector<std::string>{"127.0.0.10", "127.0.0.11"}));
    ASSERT_EQ(senders(rec.accepted), (std::vector<std::string>{"127.0.0.10", "127.0.0.11"}));
    for (const NbtStatRecord& a : rec.accepted) {
        const bool isNas = dottedQuad(a.senderAddress()) == "127.0.0.10";
        EXPECT_EQ(a.computer, isNas ? "NAS" : "PRINTER");
        EXPECT_EQ(a.domain, "WORKGROUP");
        EXPECT_EQ(a.sharing, isNas);
        EXPECT_EQ(a.transactionId, isNas ? 1000 : 1001);
        EXPECT_TRUE(a.answersQuery);
        EXPECT_EQ(ntohs(a.sender.sin_port), 137);
    }
    ASSERT_EQ(nas.queries().size(), 1u);
    EXPECT_EQ(nas.queries()[0].txid, 1000);
    EXPECT_EQ(nas.queries()[0].size, QUERY_SIZE);
    EXPECT_EQ(printer.queries().at(0).txid, 1001);
}

TEST_F(NbtscanLoopback, NumbersTheQueriesOfASlash24FromOneThousand) {
    Responder& first = respond("127.0.0.1", script(kNas));
    Responder& last = respond("127.0.0.254", script(kPrinter));
    TargetList targets(nbttest::literalOnly);
    std::string errbuf;
    ASSERT_TRUE(targets.parse_target_range("127.0.0.0/24", errbuf));
    Recorder rec;
    const ScanResult r = runScan(targets, quick(1), rec);
    EXPECT_EQ(r.end, ScanEnd::TimedOut) << "252 addresses never answer";
    EXPECT_EQ(r.sent, 254u);
    ASSERT_EQ(first.queries().size(), 1u);
    EXPECT_EQ(first.queries()[0].txid, 1000);
    ASSERT_EQ(last.queries().size(), 1u);
    EXPECT_EQ(last.queries()[0].txid, 1253);
    EXPECT_EQ(senders(rec.accepted), (std::vector<std::string>{"127.0.0.1", "127.0.0.254"}));
}

TEST_F(NbtscanLoopback, KeepsSendingWhileTheSystemHoldsQueriesForAbsentLinkHosts) {
    // A link whose other end answers nothing: every query waits for address resolution,
    // which fails after a few seconds. The socket is not writable meanwhile.
    const int made = std::system("ip link add nbt0 type veth peer name nbt1 && ip addr add 10.9.0.1/24 dev nbt0 && "
                                 "ip link set nbt0 up && ip link set nbt1 up");
    if (made != 0) GTEST_SKIP() << "cannot make a veth pair here";
    platform::log::Capture log;
    ScanSettings s = quick(1);
    s.send_buffer_bytes = 0;  // the system's default holds about half of a /24
    const ScanResult r = scanNodes("10.9.0.0/24", s, nullptr, nbttest::literalOnly);
    EXPECT_EQ(r.end, ScanEnd::TimedOut);
    EXPECT_EQ(r.sent, 254u) << "every address is asked";
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(NbtscanLoopback, CountsARepeatedAnswerButAcceptsItOnce) {
    respond("127.0.0.10", script(kNas, Answer::Twice));
    Responder& silent = respond("127.0.0.11", script(kNas, Answer::Silent));
    TargetList targets(nbttest::literalOnly);
    std::string errbuf;
    ASSERT_TRUE(targets.parse_target_range("127.0.0.10,11", errbuf));
    Recorder rec;
    const ScanResult r = runScan(targets, quick(30), rec);
    // Two queries, two datagrams: the repeat makes up for the silent host.
    EXPECT_EQ(r.end, ScanEnd::Completed);
    EXPECT_EQ(r.received, 2u);
    EXPECT_EQ(senders(rec.accepted), std::vector<std::string>{"127.0.0.10"});
    EXPECT_EQ(senders(rec.refused), std::vector<std::string>{"127.0.0.10"});
    EXPECT_EQ(silent.waitForQueries(1), 1u);
}

TEST_F(NbtscanLoopback, TriesSilentAddressesAgainOnEveryPassAndEndsByTheTimeout) {
    Responder& silent = respond("127.0.0.10", script(kNas, Answer::Silent));
    Responder& nas = respond("127.0.0.11", script(kNas));
    TargetList targets(nbttest::literalOnly);
    std::string errbuf;
    ASSERT_TRUE(targets.parse_target_range("127.0.0.10-11", errbuf));
    targets.set_tries(3);
    Recorder rec;
    ScanSettings s = quick(1);
    s.write_sleep_msecs = 50;  // lets the answer arrive before the next pass
    const ScanResult r = runScan(targets, s, rec);
    EXPECT_EQ(r.end, ScanEnd::TimedOut);
    EXPECT_EQ(silent.waitForQueries(3), 3u);
    EXPECT_GE(nas.queries().size(), 1u);
    EXPECT_EQ(senders(rec.accepted), std::vector<std::string>{"127.0.0.11"});
}

TEST_F(NbtscanLoopback, LanScanAcceptsOnlyAnswersToItsOwnQueries) {
    respond("127.0.0.10", script(kNas, Answer::WrongThenRight));
    Script other = script(kPrinter, Answer::FromOther);
    other.otherAddress = "127.0.0.99";
    respond("127.0.0.11", other);
    // A silent third target: the scan then ends only once all three datagrams are in.
    respond("127.0.0.12", script(kNas, Answer::Silent));
    std::vector<NbtStatRecord> got;
    platform::log::Capture log;
    const ScanResult r = scanNodes("127.0.0.10-12", quick(1), [&](const NbtStatRecord& a) { got.push_back(a); },
                                   nbttest::literalOnly);
    EXPECT_EQ(r.end, ScanEnd::Completed);
    EXPECT_EQ(r.received, 3u);
    ASSERT_EQ(got.size(), 1u) << "neither the wrong id nor the stranger counts";
    EXPECT_EQ(dottedQuad(got[0].senderAddress()), "127.0.0.10");
    EXPECT_EQ(got[0].transactionId, 1000);
    EXPECT_TRUE(log.lines().empty());

    // The command line prints every first answer, the stranger's too.
    MemFile out, err;
    Environment env;
    env.out = out.get();
    env.err = err.get();
    env.resolve = nbttest::literalOnly;
    const char* argv[] = {"nbtscan", "-n", "-T", "1", "-w", "0", "127.0.0.10-12"};
    EXPECT_EQ(nbtscan_run(7, argv, env), 0);
    std::istringstream lines(out.text());
    std::vector<std::string> firstWords;
    for (std::string line; std::getline(lines, line);) firstWords.push_back(line.substr(0, line.find(' ')));
    std::sort(firstWords.begin(), firstWords.end());
    EXPECT_EQ(firstWords, (std::vector<std::string>{"127.0.0.10", "127.0.0.99"}));
}

TEST_F(NbtscanLoopback, LanScanLogsUnparsableAnswersInvalidTargetsAndBindFailures) {
    Script broken = script(kNas, Answer::Raw);
    broken.raw = nbttest::nodeStatusReply(1000, kNas);
    broken.raw.resize(70);  // the data length now points past the end
    respond("127.0.0.10", broken);
    platform::log::Capture log;
    MemFile trace;
    ScanSettings s = quick(1);
    s.trace.out = trace.get();
    int answers = 0;
    EXPECT_EQ(scanNodes("127.0.0.10", s, [&](const NbtStatRecord&) { ++answers; }, nbttest::literalOnly).end,
              ScanEnd::Completed);
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: no parse for 127.0.0.10 -- -no error-"});
    EXPECT_EQ(trace.text(), " ERROR: rdlength = 101, remaining bytes = 14\n");

    log.clear();
    EXPECT_EQ(scanNodes("127.0.0.0/33", s, nullptr, nbttest::literalOnly).end, ScanEnd::InvalidTarget);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: invalid target specification: net bits [33] must be 1..32"});

    // The local port is taken: the scan still runs from another one.
    log.clear();
    respond("127.0.0.11", script(kNas));
    const int holder = nbttest::boundUdp("0.0.0.0", 40137);
    ASSERT_GE(holder, 0);
    s.bind_port = 40137;
    EXPECT_EQ(scanNodes("127.0.0.11", s, [&](const NbtStatRecord&) { ++answers; }, nbttest::literalOnly).end,
              ScanEnd::Completed);
    ::close(holder);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: cannot bind to local socket [Address already in use]"});
}

// ---- The command line against the responders -------------------------------------------

struct CliRun {
    int status;
    std::string out, err;
};

CliRun cli(std::vector<const char*> args) {
    args.insert(args.begin(), "nbtscan");
    MemFile out, err;
    Environment env;
    env.out = out.get();
    env.err = err.get();
    env.resolve = nbttest::literalOnly;
    env.reverse = [](std::uint32_t a) { return a == nbttest::ip("127.0.0.10") ? std::string("nas.test") : ""; };
    const int status = nbtscan_run(static_cast<int>(args.size()), args.data(), env);
    return {status, out.text(), err.text()};
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(NbtscanLoopback, CommandLinePrintsOneLinePerHost) {
    respond("127.0.0.10", script(kNas));
    respond("127.0.0.11", script(kPrinter));
    respond("127.0.0.12", script(kNas, Answer::Silent));
    const CliRun r = cli({"-n", "-T", "1", "-w", "0", "127.0.0.10-12"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sortedLines(r.out), (std::vector<std::string>{
                                      "127.0.0.10      WORKGROUP\\NAS                   SHARING",
                                      "127.0.0.11      WORKGROUP\\PRINTER              ",
                                  }));
    EXPECT_EQ(r.err, "*timeout (normal end of scan)\n");

    const CliRun m = cli({"-n", "-m", "-T", "1", "-w", "0", "127.0.0.10"});
    EXPECT_EQ(m.out, "127.0.0.10      WORKGROUP\\NAS                   02:00:00:00:00:0a SHARING\n");
    EXPECT_EQ(m.err, "") << "the only target answered, so no time-out";
}

TEST_F(NbtscanLoopback, CommandLineFullFormWithAndWithoutReverseNames) {
    respond("127.0.0.10", script(kNas));
    const std::string table =
        "127.0.0.10      WORKGROUP\\NAS                   SHARING\n"
        "  WORKGROUP      <00> GROUP  Domain Name\n"
        "  NAS            <00> UNIQUE Workstation Service\n"
        "  NAS            <20> UNIQUE File Server Service\n";
    EXPECT_EQ(cli({"-f", "-n", "-T", "1", "127.0.0.10"}).out, table + "  02:00:00:00:00:0a   ETHER\n\n");
    EXPECT_EQ(cli({"-f", "-T", "1", "127.0.0.10"}).out, table + "  02:00:00:00:00:0a   ETHER  nas.test\n\n");
}

TEST_F(NbtscanLoopback, CommandLineWritesToTheOutputFileAndHeadersToStandardOutput) {
    respond("127.0.0.10", script(kNas));
    bhtest::TempDir dir;
    const std::string file = dir.sub("out.txt");
    const CliRun r = cli({"-H", "-n", "-O", file.c_str(), "-T", "1", "127.0.0.10"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Content-type: text/plain\n\n");
    EXPECT_EQ(bhtest::readFile(file), "127.0.0.10      WORKGROUP\\NAS                   SHARING\n");
}

TEST_F(NbtscanLoopback, CommandLineVerboseFormsShowTheTraffic) {
    Responder& nas = respond("127.0.0.10", script(kNas));
    const CliRun v = cli({"-v", "-n", "-p", "40138", "-T", "1", "127.0.0.10"});
    const std::size_t bytes = nbttest::nodeStatusReply(1000, kNas).size();
    EXPECT_EQ(v.out, "Bound to 0.0.0.0.40138\n"
                     "sending to 127.0.0.10\n"
                     "Got " + std::to_string(bytes) + " bytes from 127.0.0.10\n"
                     "127.0.0.10      WORKGROUP\\NAS                   SHARING\n");
    ASSERT_EQ(nas.queries().size(), 1u);
    EXPECT_EQ(nas.queries()[0].fromPort, 40138);

    const CliRun vv = cli({"-vv", "-n", "-T", "1", "127.0.0.10"});
    for (const char* part : {"DUMP OF PACKET\n  tranid       = 1000\n  flags        = 0x8400 - RSP op=Query AA rcode=0\n",
                             " QUESTION SECTION:\n   name  = \"*\"\n   type  = NBSTAT\n   class = IN\n NODE COUNT = 3\n",
                             "127.0.0.10      WORKGROUP\\NAS                   SHARING\n"})
        EXPECT_NE(vv.out.find(part), std::string::npos) << part << "\nnot in:\n" << vv.out;
}

TEST_F(NbtscanLoopback, CommandLineReportsUnparsableAnswers) {
    Script broken = script(kNas, Answer::Raw);
    broken.raw = {0x03, 0xE8, 0x84, 0x00};
    respond("127.0.0.10", broken);
    const CliRun r = cli({"-n", "-T", "1", "127.0.0.10"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ERROR: no parse for 127.0.0.10 -- -no error-\n");
}

TEST_F(NbtscanLoopback, CommandLineAndALanScanRunAtTheSameTime) {
    respond("127.0.0.10", script(kNas));
    respond("127.0.0.11", script(kPrinter));
    respond("127.0.0.20", script(kNas));
    std::vector<std::string> lan;
    std::thread background([&] {
        ScanSettings s = quick(1);
        s.write_sleep_msecs = 5;
        scanNodes("127.0.0.10-11", s, [&](const NbtStatRecord& a) { lan.push_back(a.computer); },
                  nbttest::literalOnly);
    });
    const CliRun r = cli({"-n", "-T", "1", "-w", "5", "127.0.0.20"});
    background.join();
    std::sort(lan.begin(), lan.end());
    EXPECT_EQ(lan, (std::vector<std::string>{"NAS", "PRINTER"}));
    EXPECT_EQ(r.out, "127.0.0.20      WORKGROUP\\NAS                   SHARING\n");
}

}  // namespace
