// The engine's settings are read once per process, at their first use; every case here runs in
// a process of its own and sets the process properties it needs before that use.
#include <gtest/gtest.h>

#include <string>

#include "net/ConfigKeys.hpp"
#include "platform/cls/System.hpp"
#include "smb/wire/SmbConstants.hpp"

using rivorido::CifsCmdConstants;
namespace keys = rivorido::config;

namespace {

void set(std::string_view key, std::string_view value) { cls::System::setProperty(key, value); }

}  // namespace

TEST(CifsCmdConstants, DefaultsWithEveryKeyAbsent) {
    EXPECT_EQ(CifsCmdConstants::DEFAULT_FLAGS2_EXT(), 0xC803);
    EXPECT_EQ(CifsCmdConstants::DEFAULT_FLAGS2_NOEXT(), 0xC003);
    EXPECT_EQ(CifsCmdConstants::DEFAULT_CAPABILITIES(), 0x1054);
    EXPECT_EQ(CifsCmdConstants::CAPABILITIES(), 0x1054);
    EXPECT_EQ(CifsCmdConstants::SSN_LIMIT(), 250);
    EXPECT_EQ(CifsCmdConstants::RCV_BUF_SIZE(), 60416);
    EXPECT_EQ(CifsCmdConstants::SND_BUF_SIZE(), 16644);
    EXPECT_EQ(CifsCmdConstants::MAX_MPX_COUNT(), 10);
    EXPECT_TRUE(CifsCmdConstants::USE_BATCHING());
    EXPECT_TRUE(CifsCmdConstants::USE_UNICODE());
    EXPECT_FALSE(CifsCmdConstants::FORCE_UNICODE());
    EXPECT_TRUE(CifsCmdConstants::USE_NTSTATUS());
    EXPECT_FALSE(CifsCmdConstants::SIGNPREF());
    EXPECT_EQ(CifsCmdConstants::NATIVE_LANMAN(), "BCIFS");
    EXPECT_EQ(CifsCmdConstants::NATIVE_OS(), cls::System::getProperty("os.name"));
    EXPECT_EQ(CifsCmdConstants::OEM_ENCODING(), "US-ASCII");
    EXPECT_EQ(CifsCmdConstants::LPORT(), 0);
    EXPECT_FALSE(CifsCmdConstants::LADDR().has_value());
    EXPECT_TRUE(CifsCmdConstants::CONNECTIONS().items.empty());
}

TEST(CifsCmdConstants, PidIsChosenOncePerProcess) {
    const int pid = CifsCmdConstants::PID();
    EXPECT_GE(pid, 0);
    EXPECT_LE(pid, 0xFFFF);
    EXPECT_EQ(CifsCmdConstants::PID(), pid);
}

TEST(CifsCmdConstants, SigningPreferredAddsTheSignatureFlag) {
    set(keys::SMB_CLIENT_SIGNING_PREFERRED, "true");
    EXPECT_EQ(CifsCmdConstants::DEFAULT_FLAGS2_EXT(), 0xC807);
    EXPECT_EQ(CifsCmdConstants::DEFAULT_FLAGS2_NOEXT(), 0xC007);
    EXPECT_EQ(CifsCmdConstants::DEFAULT_CAPABILITIES(), 0x1054);
}

TEST(CifsCmdConstants, UnicodeOff) {
    set(keys::SMB_CLIENT_USE_UNICODE, "false");
    EXPECT_FALSE(CifsCmdConstants::USE_UNICODE());
    EXPECT_FALSE(CifsCmdConstants::FORCE_UNICODE());
    EXPECT_EQ(CifsCmdConstants::DEFAULT_FLAGS2_EXT(), 0x4803);
    EXPECT_EQ(CifsCmdConstants::DEFAULT_FLAGS2_NOEXT(), 0x4003);
    EXPECT_EQ(CifsCmdConstants::DEFAULT_CAPABILITIES(), 0x1050);
}

TEST(CifsCmdConstants, UnicodeSetExplicitlyAlsoForcesIt) {
    set(keys::SMB_CLIENT_USE_UNICODE, "true");
    EXPECT_TRUE(CifsCmdConstants::USE_UNICODE());
    EXPECT_TRUE(CifsCmdConstants::FORCE_UNICODE());
}

TEST(CifsCmdConstants, NtStatusOff) {
    set(keys::SMB_CLIENT_USE_NT_STATUS, "false");
    EXPECT_EQ(CifsCmdConstants::DEFAULT_FLAGS2_EXT(), 0x8803);
    EXPECT_EQ(CifsCmdConstants::DEFAULT_FLAGS2_NOEXT(), 0x8003);
    EXPECT_EQ(CifsCmdConstants::DEFAULT_CAPABILITIES(), 0x1014);
}

TEST(CifsCmdConstants, ConfiguredCapabilitiesReplaceTheComputedOnes) {
    set(keys::SMB_CLIENT_CAPABILITIES, "4");
    set(keys::SMB_CLIENT_USE_NT_SMBS, "false");
    EXPECT_EQ(CifsCmdConstants::CAPABILITIES(), 4);
    EXPECT_EQ(CifsCmdConstants::DEFAULT_CAPABILITIES(), 0x1044);
}

TEST(CifsCmdConstants, ReceiveBufferNeverExceedsTheSharedMessageBuffer) {
    set(keys::SMB_CLIENT_RCV_BUF_SIZE, "100000");
    set(keys::SMB_CLIENT_SND_BUF_SIZE, "4356");
    EXPECT_EQ(CifsCmdConstants::RCV_BUF_SIZE(), 65535);
    EXPECT_EQ(CifsCmdConstants::SND_BUF_SIZE(), 4356);
}

TEST(CifsCmdConstants, LocalBindingAndNativeTexts) {
    set(keys::SMB_CLIENT_LADDR, "127.0.0.2");
    set(keys::SMB_CLIENT_LPORT, "4455");
    set(keys::SMB_CLIENT_NATIVE_OS, "Plan 9");
    set(keys::SMB_CLIENT_NATIVE_LANMAN, "Lanman X");
    set(keys::SMB_CLIENT_SSN_LIMIT, "1");
    ASSERT_TRUE(CifsCmdConstants::LADDR().has_value());
    EXPECT_EQ(CifsCmdConstants::LADDR()->getHostAddress(), "127.0.0.2");
    EXPECT_EQ(CifsCmdConstants::LPORT(), 4455);
    EXPECT_EQ(CifsCmdConstants::NATIVE_OS(), "Plan 9");
    EXPECT_EQ(CifsCmdConstants::NATIVE_LANMAN(), "Lanman X");
    EXPECT_EQ(CifsCmdConstants::SSN_LIMIT(), 1);
}

TEST(CifsCmdConstants, TopBitFlagsAreTheSignBit) {
    EXPECT_EQ(static_cast<std::uint32_t>(CifsCmdConstants::CAP_EXTENDED_SECURITY), 0x80000000u);
    EXPECT_EQ(static_cast<std::uint32_t>(CifsCmdConstants::GENERIC_READ), 0x80000000u);
}
