// Config is set up once per process, at its first use; every case here runs in a process of
// its own, so each sets the process properties it needs before that first use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/LogStream.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Properties.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/cls/System.hpp"
#include "tests/support/TempDir.hpp"

using rivorido::Config;
using rivorido::util::LogStream;
namespace keys = rivorido::config;

namespace {

struct CapturedLog {
    std::shared_ptr<cls::io::ByteArrayOutputStream> bytes = std::make_shared<cls::io::ByteArrayOutputStream>();
    // Installed before Config's first use, so its set-up takes this one.
    CapturedLog() { LogStream::setInstance(std::make_shared<cls::io::PrintStream>(bytes)); }
    std::string text() const { return bytes->toString(); }
};

void set(std::string_view key, std::string_view value) { cls::System::setProperty(key, value); }

}  // namespace

TEST(Config, WithoutASettingsFileTheProcessPropertiesAreSeen) {
    set(keys::SMB_CLIENT_MAX_MPX_COUNT, "5");
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_MAX_MPX_COUNT, keys::SMB_CLIENT_MAX_MPX_COUNT_DEFAULT), 5);
    EXPECT_EQ(Config::get(keys::SMB_CLIENT_MAX_MPX_COUNT), "5");
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_SSN_LIMIT, keys::SMB_CLIENT_SSN_LIMIT_DEFAULT), 250);
    EXPECT_EQ(Config::getProperty(keys::SMB_CLIENT_NATIVE_LANMAN, keys::SMB_CLIENT_NATIVE_LANMAN_DEFAULT), "BCIFS");
    // Read once: a later process property does not reach the store.
    set(keys::SMB_CLIENT_LPORT, "99");
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_LPORT, 0), 0);
}

TEST(Config, OneCharacterFileNameOpensNothingButCopiesProcessProperties) {
    set(keys::PROPERTIES_FILE, "x");
    set(keys::SMB_CLIENT_MAX_MPX_COUNT, "5");
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_MAX_MPX_COUNT, 10), 5);
}

TEST(Config, MissingFileLeavesTheStoreEmpty) {
    CapturedLog log;
    bhtest::TempDir dir;
    set(keys::PROPERTIES_FILE, dir.sub("absent.properties"));
    set(keys::SMB_CLIENT_MAX_MPX_COUNT, "5");
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_MAX_MPX_COUNT, 10), 10);
    EXPECT_EQ(Config::get(keys::SMB_CLIENT_MAX_MPX_COUNT), std::nullopt);
    // The failure's trace would need level 1; the level is still 0.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(Config::DEFAULT_OEM_ENCODING(), "US-ASCII");
}

TEST(Config, FolderGivenAsTheFileCountsAsAFailedOpen) {
    bhtest::TempDir dir;
    set(keys::PROPERTIES_FILE, dir.path());
    set(keys::SMB_CLIENT_MAX_MPX_COUNT, "5");
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_MAX_MPX_COUNT, 10), 10);
}

TEST(Config, ProcessPropertiesWinOverTheFile) {
    bhtest::TempDir dir;
    const std::string file = dir.sub("rivorido.properties");
    bhtest::writeFile(file,
                      "# settings\n"
                      "rivorido.smb.client.maxMpxCount=7\n"
                      "rivorido.smb.client.lport : 3\n"
                      "rivorido.netbios.scope   SCOPE\n"
                      "rivorido.smb.client.nativeLanMan = caf\\u00e9\n");
    set(keys::PROPERTIES_FILE, file);
    set(keys::SMB_CLIENT_MAX_MPX_COUNT, "5");
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_MAX_MPX_COUNT, 10), 5);
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_LPORT, 0), 3);
    EXPECT_EQ(Config::getProperty(keys::NETBIOS_SCOPE), "SCOPE");
    EXPECT_EQ(Config::getProperty(keys::SMB_CLIENT_NATIVE_LANMAN, "BCIFS"), "caf\xC3\xA9");
}

TEST(Config, MalformedFileKeepsTheEntriesBeforeTheFault) {
    bhtest::TempDir dir;
    const std::string file = dir.sub("bad.properties");
    bhtest::writeFile(file, "rivorido.smb.client.lport=3\nrivorido.netbios.scope=\\uZZZZ\nrivorido.smb.maxBuffers=4\n");
    set(keys::PROPERTIES_FILE, file);
    set(keys::SMB_CLIENT_MAX_MPX_COUNT, "5");
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_LPORT, 0), 3);
    EXPECT_EQ(Config::getInt(keys::SMB_MAX_BUFFERS, 16), 16);
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_MAX_MPX_COUNT, 10), 10);
    // Still usable after the failed set-up step.
    Config::setProperty("rivorido.x", "1");
    EXPECT_EQ(Config::getInt("rivorido.x", 0), 1);
}

TEST(Config, TypedGettersParseStrictly) {
    const struct {
        const char* value;
        int asInt;
        std::int64_t asLong;
    } numbers[] = {
        {"+7", 7, 7},
        {"-2147483648", -2147483648, -2147483648LL},
        {"2147483648", -1, 2147483648LL},
        {"9223372036854775808", -1, -1},
        {" 5", -1, -1},
        {"5 ", -1, -1},
        {"0x10", -1, -1},
        {"", -1, -1},
        {"1e3", -1, -1},
    };
    for (const auto& n : numbers) Config::setProperty(std::string("rivorido.n.") + n.value, n.value);
    for (const auto& n : numbers) {
        const std::string key = std::string("rivorido.n.") + n.value;
        EXPECT_EQ(Config::getInt(key), n.asInt) << '"' << n.value << '"';
        EXPECT_EQ(Config::getLong(key, -1), n.asLong) << '"' << n.value << '"';
    }
    EXPECT_EQ(Config::getInt("rivorido.absent", 42), 42);
    EXPECT_EQ(Config::getLong(keys::SMB_CLIENT_ATTR_EXPIRATION_PERIOD, 50000), 50000);

    const struct {
        const char* value;
        bool expected;
    } booleans[] = {{"TRUE", true}, {"true", true}, {"tRuE", true}, {"yes", false}, {"", false}, {"1", false},
                    {" true", false}};
    for (const auto& b : booleans) {
        Config::setProperty("rivorido.b", b.value);
        EXPECT_EQ(Config::getBoolean("rivorido.b", !b.expected), b.expected) << '"' << b.value << '"';
    }
    EXPECT_TRUE(Config::getBoolean("rivorido.absent", true));
    EXPECT_FALSE(Config::getBoolean("rivorido.absent", false));
}

TEST(Config, ParseFailureTraceAtLevelOne) {
    CapturedLog log;
    set(keys::UTIL_LOGLEVEL, "1");
    set(keys::SMB_CLIENT_LPORT, " 5");
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_LPORT, 0), 0);
    EXPECT_EQ(LogStream::getLevel(), 1);
    EXPECT_EQ(log.text(), "cls.NumberFormatException: For input string: \" 5\"\n");
}

TEST(Config, LogLevelMinusOneKeepsTheLevel) {
    CapturedLog log;
    set(keys::UTIL_LOGLEVEL, "-1");
    EXPECT_EQ(Config::getInt(keys::UTIL_LOGLEVEL), -1);
    EXPECT_EQ(LogStream::getLevel(), 0);
    EXPECT_EQ(log.text(), "");
}

TEST(Config, OemProbeRefusesCp850AndWarnsAtLevelTwo) {
    CapturedLog log;
    set(keys::UTIL_LOGLEVEL, "2");
    EXPECT_EQ(Config::DEFAULT_OEM_ENCODING(), "US-ASCII");
    EXPECT_EQ(LogStream::getLevel(), 2);
    EXPECT_EQ(log.text(),
              "WARNING: The default OEM encoding Cp850 does not appear to be supported by this platform. The default "
              "encoding will be US-ASCII.\n");
}

TEST(Config, LevelFourListsTheStoreWithThePasswordMasked) {
    CapturedLog log;
    set(keys::UTIL_LOGLEVEL, "4");
    set(keys::SMB_CLIENT_PASSWORD, "s3cret");
    set(keys::SMB_CLIENT_USERNAME, "alice");
    EXPECT_EQ(Config::getProperty(keys::SMB_CLIENT_PASSWORD), "s3cret");
    const std::string text = log.text();
    EXPECT_NE(text.find("#rivorido PROPERTIES\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rivorido.smb.client.password=********\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rivorido.smb.client.username=alice\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST(Config, ListMasksThePasswordStoreKeepsIt) {
    auto defaults = std::make_shared<cls::Properties>();
    defaults->setProperty(keys::SMB_CLIENT_PASSWORD, "fromDefaults");
    Config::setProperties(defaults);
    Config::setProperty(keys::SMB_CLIENT_DOMAIN, "WORK");

    auto bytes = std::make_shared<cls::io::ByteArrayOutputStream>();
    cls::io::PrintStream ps(bytes);
    Config::list(ps);
    const std::string listing = bytes->toString();
    EXPECT_EQ(listing.rfind("-- listing properties --\n", 0), 0u) << listing;
    EXPECT_NE(listing.find("rivorido.smb.client.domain=WORK\n"), std::string::npos);
    EXPECT_NE(listing.find("rivorido.smb.client.password=********\n"), std::string::npos);
    EXPECT_EQ(listing.find("fromDefaults"), std::string::npos);

    // store writes the settings file, own entries only, and reads back.
    Config::setProperty(keys::SMB_CLIENT_PASSWORD, "p=w d");
    cls::io::ByteArrayOutputStream out;
    Config::store(out, "saved");
    cls::Properties back;
    back.load(out.toString());
    EXPECT_EQ(back.get(keys::SMB_CLIENT_PASSWORD), "p=w d");
    EXPECT_EQ(back.get(keys::SMB_CLIENT_DOMAIN), "WORK");
    EXPECT_EQ(out.toString().rfind("#saved\n", 0), 0u);
}

TEST(Config, SetPropertiesMakesTheGivenMapTheDefaults) {
    set(keys::SMB_CLIENT_SSN_LIMIT, "100");
    auto given = std::make_shared<cls::Properties>();
    given->setProperty("rivorido.only.given", "v");
    given->setProperty(keys::SMB_CLIENT_SSN_LIMIT, "200");
    Config::setProperties(given);
    EXPECT_EQ(Config::get("rivorido.only.given"), std::nullopt);
    EXPECT_EQ(Config::getProperty("rivorido.only.given"), "v");
    EXPECT_EQ(Config::getProperty("rivorido.absent", "d"), "d");
    // Process properties win over the given map.
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_SSN_LIMIT, 250), 100);
}

TEST(Config, LoadReadsAStreamThenCopiesProcessProperties) {
    set(keys::SMB_CLIENT_LPORT, "1");
    (void)Config::getInt(keys::SMB_CLIENT_LPORT);
    set(keys::SMB_CLIENT_LPORT, "2");
    bhtest::TempDir dir;
    bhtest::writeFile(dir.sub("more"), "rivorido.smb.client.lport=9\nrivorido.smb.client.listCount=50\n");
    cls::io::FileInputStream in(dir.sub("more"));
    Config::load(&in);
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_LPORT), 2);
    EXPECT_EQ(Config::getInt(keys::SMB_CLIENT_LIST_COUNT, 200), 50);
    in.close();
    cls::io::FileInputStream closed(dir.sub("more"));
    closed.close();
    EXPECT_THROW(Config::load(&closed), cls::io::IOException);
}

TEST(Config, RegisterSmbUrlHandlerAddsCifsOnce) {
    const auto prop = Config::kHandlerPackagesProperty;
    Config::registerSmbURLHandler();
    EXPECT_EQ(cls::System::getProperty(prop), "cifs");
    Config::registerSmbURLHandler();
    EXPECT_EQ(cls::System::getProperty(prop), "cifs");
    cls::System::setProperty(prop, "other");
    Config::registerSmbURLHandler();
    EXPECT_EQ(cls::System::getProperty(prop), "other|cifs");
}

TEST(Config, ConcurrentFirstUseSetsUpOnce) {
    set(keys::SMB_CLIENT_MAX_MPX_COUNT, "3");
    std::vector<int> seen(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = Config::getInt(keys::SMB_CLIENT_MAX_MPX_COUNT, 10); });
    for (auto& t : threads) t.join();
    for (int v : seen) EXPECT_EQ(v, 3);
}

TEST(ConfigLocalHost, AbsentOrUnresolvableGivesNoneALiteralResolves) {
    EXPECT_FALSE(rivorido::Config::getLocalHost().has_value());
    rivorido::Config::setProperty("rivorido.smb.client.laddr", "127.0.0.7");
    auto a = rivorido::Config::getLocalHost();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->getHostAddress(), "127.0.0.7");
    // Not a literal: answered by the lookup hook, which refuses it (no DNS traffic).
    brivex::net::setHostLookup([](std::string_view) -> std::optional<std::vector<std::string>> { return std::nullopt; });
    rivorido::Config::setProperty("rivorido.smb.client.laddr", "nosuchhost.invalid");
    EXPECT_FALSE(rivorido::Config::getLocalHost().has_value());
}
