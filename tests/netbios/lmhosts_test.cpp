// The lmhosts file: entries, comments and bad lines, reloads driven by the modification
// time, #INCLUDE through a file stream and alternate blocks. The file name is read once per
// process, and each case runs in a process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/ConfigKeys.hpp"
#include "net/LogStream.hpp"
#include "netbios/Lmhosts.hpp"
#include "netbios/NbtAddress.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/cls/System.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "tests/support/TempDir.hpp"

using namespace rivorido::netbios;
using rivorido::util::LogStream;

namespace {

std::string ipOf(std::string_view host) {
    const auto a = Lmhosts::getByName(host);
    return a ? a->getHostAddress() : "none";
}

void setMtime(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Serves #INCLUDE URLs from files of a folder: smb://HOST/SHARE/NAME is <dir>/HOST/SHARE/NAME;
// a missing one fails as the file stream does. Records every URL asked for.
struct IncludesFrom {
    std::string dir;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    explicit IncludesFrom(std::string d) : dir(std::move(d)) {
        auto list = asked;
        auto root = dir;
        Lmhosts::setIncludeOpener([list, root](const std::string& url) -> std::unique_ptr<cls::io::InputStream> {
            list->push_back(url);
            EXPECT_EQ(url.rfind("smb://", 0), 0u) << url;
            return std::make_unique<cls::io::FileInputStream>(root + "/" + url.substr(6));
        });
    }
    ~IncludesFrom() { Lmhosts::setIncludeOpener({}); }
    void put(const std::string& relative, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + relative).parent_path());
        bhtest::writeFile(dir + "/" + relative, text);
    }
};

struct CapturedLog {
    std::shared_ptr<cls::io::ByteArrayOutputStream> bytes = std::make_shared<cls::io::ByteArrayOutputStream>();
    explicit CapturedLog(int level) {
        LogStream::setInstance(std::make_shared<cls::io::PrintStream>(bytes));
        LogStream::setLevel(level);
    }
    ~CapturedLog() { LogStream::setLevel(0); }
    std::string text() const { return bytes->toString(); }
};

}  // namespace

TEST(Lmhosts, WithoutTheSettingNothingIsRead) {
    bhtest::TempDir dir;
    IncludesFrom includes(dir.path());
    EXPECT_EQ(Lmhosts::FILENAME(), std::nullopt);
    EXPECT_EQ(Lmhosts::getByName("nas"), nullptr);
    EXPECT_TRUE(includes.asked->empty());
}

TEST(Lmhosts, EntriesCommentsAndBadLines) {
    bhtest::TempDir dir;
    const std::string file = dir.sub("lmhosts");
    bhtest::writeFile(file,
                      "# a comment\n"
                      "\n"
                      "192.168.1.10   nas   #PRE #DOM:corp\r\n"
                      "   10.0.0.2\tprinter\n"
                      "not an entry 10.0.0.3 other\n"
                      "#BOGUS directive\n"
                      "10.0.0.4 dup\n"
                      "10.0.0.5 DUP\n"
                      "192.168.1.300 wraps\n"
                      "10.0.0.6 last");
    cls::System::setProperty(rivorido::config::NETBIOS_LMHOSTS, file);
    EXPECT_EQ(ipOf("nas"), "192.168.1.10");
    EXPECT_EQ(ipOf("NAS"), "192.168.1.10");
    EXPECT_EQ(Lmhosts::getByName(Name("nas", 0x00, std::nullopt)), nullptr) << "entries are of type 0x20";
    EXPECT_EQ(ipOf("printer"), "10.0.0.2");
    EXPECT_EQ(ipOf("other"), "none");
    EXPECT_EQ(ipOf("dup"), "10.0.0.5") << "the later line wins";
    EXPECT_EQ(ipOf("wraps"), "192.168.2.44") << "parts are not range-checked";
    EXPECT_EQ(ipOf("last"), "10.0.0.6");

    const auto a = Lmhosts::getByName("nas");
    EXPECT_EQ(a->hostName().name, "NAS");
    EXPECT_EQ(a->getNameType(), 0x20);
    EXPECT_TRUE(a->isActive());
    EXPECT_TRUE(a->isPermanent());
    EXPECT_FALSE(a->isGroupAddress());
    EXPECT_EQ(a->getMacAddress(), std::vector<std::uint8_t>(6, 0));
}

TEST(Lmhosts, ReloadsOnlyWhenTheModificationTimeMovesOn) {
    bhtest::TempDir dir;
    const std::string file = dir.sub("lmhosts");
    bhtest::writeFile(file, "10.0.0.1 nas\n");
    setMtime(file, 1'600'000'000);
    cls::System::setProperty(rivorido::config::NETBIOS_LMHOSTS, file);
    EXPECT_EQ(ipOf("nas"), "10.0.0.1");

    bhtest::writeFile(file, "10.0.0.2 nas\n");
    setMtime(file, 1'600'000'000);  // same time: not read again
    EXPECT_EQ(ipOf("nas"), "10.0.0.1");

    setMtime(file, 1'600'000'001);
    EXPECT_EQ(ipOf("nas"), "10.0.0.2");

    bhtest::writeFile(file, "10.0.0.3 other\n");
    setMtime(file, 1'500'000'000);  // older: not read again
    EXPECT_EQ(ipOf("nas"), "10.0.0.2");
}

TEST(Lmhosts, AMissingFileAnswersNone) {
    bhtest::TempDir dir;
    cls::System::setProperty(rivorido::config::NETBIOS_LMHOSTS, dir.sub("absent"));
    CapturedLog log(2);
    EXPECT_EQ(ipOf("nas"), "none");
    EXPECT_EQ(ipOf("nas"), "none");
    EXPECT_NE(log.text().find("lmhosts file: " + dir.sub("absent") + "\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("cls.io.FileNotFoundException"), std::string::npos) << log.text();
}

TEST(Lmhosts, IncludeReadsTheSharedFile) {
    bhtest::TempDir dir;
    IncludesFrom includes(dir.sub("shares"));
    includes.put("SERVER/SHARE/LMHOSTS", "10.0.0.9 included\n");
    const std::string file = dir.sub("lmhosts");
    bhtest::writeFile(file, "10.0.0.1 before\n#include \\\\server\\share\\lmhosts\n10.0.0.2 after\n");
    cls::System::setProperty(rivorido::config::NETBIOS_LMHOSTS, file);
    EXPECT_EQ(ipOf("included"), "10.0.0.9");
    EXPECT_EQ(ipOf("before"), "10.0.0.1");
    EXPECT_EQ(ipOf("after"), "10.0.0.2");
    EXPECT_EQ(*includes.asked, (std::vector<std::string>{"smb://SERVER/SHARE/LMHOSTS"}));
}

TEST(Lmhosts, WithoutAnOpenerTheIncludeIsReadFromItsServer) {
    bhtest::TempDir dir;
    // A local file of the URL's name plays no part any more: the include asks the server,
    // and with none listening the include fails and ends the read.
    std::filesystem::create_directories(dir.sub("smb:/127.0.0.1/SHARE"));
    bhtest::writeFile(dir.sub("smb:/127.0.0.1/SHARE/LMHOSTS"), "10.0.0.9 included\n");
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const auto previous = rivorido::CifsTransport::setPortMap([](int) { return 1; });  // nothing listens on 1
    const std::string file = dir.sub("lmhosts");
    bhtest::writeFile(file, "10.0.0.1 before\n#INCLUDE \\\\127.0.0.1\\SHARE\\LMHOSTS\n10.0.0.2 after\n");
    cls::System::setProperty(rivorido::config::NETBIOS_LMHOSTS, file);
    EXPECT_EQ(ipOf("included"), "none");
    rivorido::CifsTransport::setPortMap(previous);
}

TEST(Lmhosts, AFailedIncludeOutsideABlockEndsTheRead) {
    bhtest::TempDir dir;
    IncludesFrom includes(dir.sub("shares"));
    const std::string file = dir.sub("lmhosts");
    bhtest::writeFile(file,
                      "10.0.0.1 before\n"
                      "#INCLUDE without a path\n"  // names no file: skipped
                      "#INCLUDE \\\\server\\share\\missing\n"
                      "10.0.0.2 after\n");
    cls::System::setProperty(rivorido::config::NETBIOS_LMHOSTS, file);
    CapturedLog log(2);
    EXPECT_EQ(ipOf("before"), "none") << "the failed read answers nothing";
    EXPECT_NE(log.text().find("cls.io.FileNotFoundException"), std::string::npos);
    // Not read again until it changes; what was read before the failure answers.
    EXPECT_EQ(ipOf("before"), "10.0.0.1");
    EXPECT_EQ(ipOf("after"), "none");
    EXPECT_EQ(includes.asked->size(), 1u);
}

TEST(Lmhosts, AnAlternateBlockStopsAtTheFirstIncludeThatLoads) {
    bhtest::TempDir dir;
    IncludesFrom includes(dir.sub("shares"));
    includes.put("B/S/LMHOSTS", "10.0.0.20 second\n");
    includes.put("C/S/LMHOSTS", "10.0.0.30 third\n");
    const std::string file = dir.sub("lmhosts");
    bhtest::writeFile(file,
                      "#BEGIN_ALTERNATE\n"
                      "#INCLUDE \\\\a\\s\\lmhosts\n"
                      "#INCLUDE \\\\b\\s\\lmhosts\n"
                      "#INCLUDE \\\\c\\s\\lmhosts\n"
                      "10.0.0.40 inside\n"
                      "#END_ALTERNATE\n"
                      "10.0.0.50 after\n");
    cls::System::setProperty(rivorido::config::NETBIOS_LMHOSTS, file);
    CapturedLog log(1);
    EXPECT_EQ(ipOf("second"), "10.0.0.20");
    EXPECT_EQ(ipOf("third"), "none");
    EXPECT_EQ(ipOf("inside"), "none");
    EXPECT_EQ(ipOf("after"), "10.0.0.50");
    EXPECT_EQ(*includes.asked, (std::vector<std::string>{"smb://A/S/LMHOSTS", "smb://B/S/LMHOSTS"}));
    EXPECT_NE(log.text().find("lmhosts URL: smb://A/S/LMHOSTS\n"), std::string::npos) << log.text();
}

TEST(Lmhosts, AnAlternateBlockWhereEveryIncludeFailsEndsTheRead) {
    bhtest::TempDir dir;
    IncludesFrom includes(dir.sub("shares"));
    const std::string file = dir.sub("lmhosts");
    bhtest::writeFile(file,
                      "10.0.0.1 before\n"
                      "#BEGIN_ALTERNATE\n"
                      "#INCLUDE \\\\a\\s\\lmhosts\n"
                      "#INCLUDE \\\\b\\s\\lmhosts\n"
                      "#END_ALTERNATE\n"
                      "10.0.0.2 after\n");
    cls::System::setProperty(rivorido::config::NETBIOS_LMHOSTS, file);
    CapturedLog log(1);
    EXPECT_EQ(ipOf("before"), "none");
    EXPECT_NE(log.text().find("cls.io.IOException: no lmhosts alternate includes loaded"), std::string::npos)
        << log.text();
    EXPECT_EQ(ipOf("before"), "10.0.0.1");
    EXPECT_EQ(ipOf("after"), "none");
}

TEST(Lmhosts, AFileThatIncludesItselfEndsItsReadNotTheProcess) {
    bhtest::TempDir dir;
    IncludesFrom includes(dir.sub("shares"));
    includes.put("LOOP/S/LMHOSTS", "10.0.0.7 looped\n#INCLUDE \\\\loop\\s\\lmhosts\n");
    const std::string file = dir.sub("lmhosts");
    bhtest::writeFile(file, "#INCLUDE \\\\loop\\s\\lmhosts\n");
    cls::System::setProperty(rivorido::config::NETBIOS_LMHOSTS, file);
    EXPECT_EQ(ipOf("looped"), "none");
    EXPECT_EQ(ipOf("looped"), "10.0.0.7");
    EXPECT_EQ(includes.asked->size(), static_cast<std::size_t>(Lmhosts::MAX_INCLUDE_DEPTH));
}
