#include "smb/wire/SmbConstants.hpp"

#include <time.h>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "platform/cls/Random.hpp"
#include "platform/cls/System.hpp"

namespace rivorido {

namespace keys = config;

namespace {

// A 16-bit frame length announces at most 65535 bytes, so no accepted message may be larger.
constexpr int kLargestFrame = 0xFFFF;

struct Settings {
    std::optional<brivex::net::InetAddress> laddr;
    int lport = 0;
    int maxMpxCount = 0;
    int sndBufSize = 0;
    int rcvBufSize = 0;
    bool useUnicode = true;
    bool forceUnicode = false;
    bool useNtStatus = true;
    bool signPref = false;
    bool useNtSmbs = true;
    int pid = 0;
    CifsCmdConstants::TimeZone tz;
    bool useBatching = true;
    std::string oemEncoding;
    int flags2Ext = 0;
    int flags2NoExt = 0;
    int defaultCapabilities = 0;
    int capabilities = 0;
    CifsCmdConstants::TransportList connections;
    int ssnLimit = 0;
    std::optional<std::string> nativeOs;
    std::string nativeLanMan;

    Settings() {
        // Unresolvable or absent: bind nothing.
        laddr = Config::getLocalHost();
        lport = Config::getInt(keys::SMB_CLIENT_LPORT, keys::SMB_CLIENT_LPORT_DEFAULT);
        maxMpxCount = Config::getInt(keys::SMB_CLIENT_MAX_MPX_COUNT, keys::SMB_CLIENT_MAX_MPX_COUNT_DEFAULT);
        sndBufSize = Config::getInt(keys::SMB_CLIENT_SND_BUF_SIZE, keys::SMB_CLIENT_SND_BUF_SIZE_DEFAULT);
        rcvBufSize = Config::getInt(keys::SMB_CLIENT_RCV_BUF_SIZE, keys::SMB_CLIENT_RCV_BUF_SIZE_DEFAULT);
        if (rcvBufSize > kLargestFrame) rcvBufSize = kLargestFrame;
        useUnicode = Config::getBoolean(keys::SMB_CLIENT_USE_UNICODE, keys::SMB_CLIENT_USE_UNICODE_DEFAULT);
        forceUnicode = Config::getBoolean(keys::SMB_CLIENT_USE_UNICODE, keys::SMB_CLIENT_FORCE_UNICODE_DEFAULT);
        useNtStatus = Config::getBoolean(keys::SMB_CLIENT_USE_NT_STATUS, keys::SMB_CLIENT_USE_NT_STATUS_DEFAULT);
        signPref = Config::getBoolean(keys::SMB_CLIENT_SIGNING_PREFERRED, keys::SMB_CLIENT_SIGNING_PREFERRED_DEFAULT);
        useNtSmbs = Config::getBoolean(keys::SMB_CLIENT_USE_NT_SMBS, keys::SMB_CLIENT_USE_NT_SMBS_DEFAULT);

        {
            cls::Random random;
            pid = static_cast<int>(random.nextDouble() * 65536.0);
        }

        ::tzset();
        useBatching = Config::getBoolean(keys::SMB_CLIENT_USE_BATCHING, keys::SMB_CLIENT_USE_BATCHING_DEFAULT);
        oemEncoding = Config::getProperty(keys::ENCODING, Config::DEFAULT_OEM_ENCODING());

        const int common = CifsCmdConstants::FLAGS2_LONG_FILENAMES | CifsCmdConstants::FLAGS2_EXTENDED_ATTRIBUTES |
                           (signPref ? CifsCmdConstants::FLAGS2_SECURITY_SIGNATURES : 0) |
                           (useNtStatus ? CifsCmdConstants::FLAGS2_STATUS32 : 0) |
                           (useUnicode ? CifsCmdConstants::FLAGS2_UNICODE : 0);
        flags2Ext = common | CifsCmdConstants::FLAGS2_EXTENDED_SECURITY_NEGOTIATION;
        flags2NoExt = common;

        defaultCapabilities = CifsCmdConstants::CAP_DFS | (useNtSmbs ? CifsCmdConstants::CAP_NT_SMBS : 0) |
                              (useNtStatus ? CifsCmdConstants::CAP_STATUS32 : 0) |
                              (useUnicode ? CifsCmdConstants::CAP_UNICODE : 0);
        capabilities = Config::getInt(keys::SMB_CLIENT_CAPABILITIES, defaultCapabilities);

        ssnLimit = Config::getInt(keys::SMB_CLIENT_SSN_LIMIT, keys::SMB_CLIENT_SSN_LIMIT_DEFAULT);
        nativeOs = Config::getProperty(keys::SMB_CLIENT_NATIVE_OS);
        if (!nativeOs) nativeOs = cls::System::getProperty(cls::System::kOsName);
        nativeLanMan = Config::getProperty(keys::SMB_CLIENT_NATIVE_LANMAN, keys::SMB_CLIENT_NATIVE_LANMAN_DEFAULT);
    }
};

// Made at the first use; a thread asking meanwhile waits for the set-up to finish.
Settings& settings() {
    static Settings* s = new Settings();  // never destroyed: transports may outlive static teardown
    return *s;
}

}  // namespace

bool CifsCmdConstants::TimeZone::inDaylightTime(std::int64_t millis) const {
    time_t secs = static_cast<time_t>(millis / 1000);
    if (millis < 0 && millis % 1000 != 0) --secs;
    struct tm parts {};
    if (::localtime_r(&secs, &parts) == nullptr) return false;
    return parts.tm_isdst > 0;
}

const std::optional<brivex::net::InetAddress>& CifsCmdConstants::LADDR() { return settings().laddr; }
int CifsCmdConstants::LPORT() { return settings().lport; }
int CifsCmdConstants::MAX_MPX_COUNT() { return settings().maxMpxCount; }
int CifsCmdConstants::SND_BUF_SIZE() { return settings().sndBufSize; }
int CifsCmdConstants::RCV_BUF_SIZE() { return settings().rcvBufSize; }
bool CifsCmdConstants::USE_UNICODE() { return settings().useUnicode; }
bool CifsCmdConstants::FORCE_UNICODE() { return settings().forceUnicode; }
bool CifsCmdConstants::USE_NTSTATUS() { return settings().useNtStatus; }
bool CifsCmdConstants::SIGNPREF() { return settings().signPref; }
bool CifsCmdConstants::USE_NTSMBS() { return settings().useNtSmbs; }
bool CifsCmdConstants::USE_BATCHING() { return settings().useBatching; }
const std::string& CifsCmdConstants::OEM_ENCODING() { return settings().oemEncoding; }
int CifsCmdConstants::CAPABILITIES() { return settings().capabilities; }
int CifsCmdConstants::SSN_LIMIT() { return settings().ssnLimit; }
const std::optional<std::string>& CifsCmdConstants::NATIVE_OS() { return settings().nativeOs; }
const std::string& CifsCmdConstants::NATIVE_LANMAN() { return settings().nativeLanMan; }
int CifsCmdConstants::PID() { return settings().pid; }
const CifsCmdConstants::TimeZone& CifsCmdConstants::TZ() { return settings().tz; }
int CifsCmdConstants::DEFAULT_FLAGS2_EXT() { return settings().flags2Ext; }
int CifsCmdConstants::DEFAULT_FLAGS2_NOEXT() { return settings().flags2NoExt; }
int CifsCmdConstants::DEFAULT_CAPABILITIES() { return settings().defaultCapabilities; }
CifsCmdConstants::TransportList& CifsCmdConstants::CONNECTIONS() { return settings().connections; }

}  // namespace rivorido
