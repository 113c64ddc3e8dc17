#pragma once
// The SMB1 engine's protocol constants and the client settings it reads from the
// configuration store. The fixed values are compile-time constants; the configured ones are
// read once, at the first use of any of them, and never change afterwards. Message classes and
// the transport derive from CifsCmdConstants only to see the names unqualified.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/InetAddress.hpp"
#include "platform/cls/Monitor.hpp"

namespace rivorido {

class CifsTransport;

struct CifsCmdConstants {
    // Defaults.
    static constexpr int DEFAULT_PORT = 445;
    static constexpr int DEFAULT_MAX_MPX_COUNT = 10;
    static constexpr int DEFAULT_RCV_BUF_SIZE = 60416;
    static constexpr int DEFAULT_SND_BUF_SIZE = 16644;
    static constexpr int DEFAULT_SSN_LIMIT = 250;

    // Header flags (8 bits).
    static constexpr int FLAGS_NONE = 0x00;
    static constexpr int FLAGS_LOCK_AND_READ_WRITE_AND_UNLOCK = 0x01;
    static constexpr int FLAGS_RECEIVE_BUFFER_POSTED = 0x02;
    static constexpr int FLAGS_PATH_NAMES_CASELESS = 0x08;
    static constexpr int FLAGS_PATH_NAMES_CANONICALIZED = 0x10;
    static constexpr int FLAGS_OPLOCK_REQUESTED_OR_GRANTED = 0x20;
    static constexpr int FLAGS_NOTIFY_OF_MODIFY_ACTION = 0x40;
    static constexpr int FLAGS_RESPONSE = 0x80;

    // Header flags2 (16 bits).
    static constexpr int FLAGS2_NONE = 0x0000;
    static constexpr int FLAGS2_LONG_FILENAMES = 0x0001;
    static constexpr int FLAGS2_EXTENDED_ATTRIBUTES = 0x0002;
    static constexpr int FLAGS2_SECURITY_SIGNATURES = 0x0004;
    static constexpr int FLAGS2_EXTENDED_SECURITY_NEGOTIATION = 0x0800;
    static constexpr int FLAGS2_RESOLVE_PATHS_IN_DFS = 0x1000;
    static constexpr int FLAGS2_PERMIT_READ_IF_EXECUTE_PERM = 0x2000;
    static constexpr int FLAGS2_STATUS32 = 0x4000;
    static constexpr int FLAGS2_UNICODE = 0x8000;

    // Capabilities (32 bits).
    static constexpr int CAP_NONE = 0x0000;
    static constexpr int CAP_RAW_MODE = 0x0001;
    static constexpr int CAP_MPX_MODE = 0x0002;
    static constexpr int CAP_UNICODE = 0x0004;
    static constexpr int CAP_LARGE_FILES = 0x0008;
    static constexpr int CAP_NT_SMBS = 0x0010;
    static constexpr int CAP_RPC_REMOTE_APIS = 0x0020;
    static constexpr int CAP_STATUS32 = 0x0040;
    static constexpr int CAP_LEVEL_II_OPLOCKS = 0x0080;
    static constexpr int CAP_LOCK_AND_READ = 0x0100;
    static constexpr int CAP_NT_FIND = 0x0200;
    static constexpr int CAP_DFS = 0x1000;
    // The server takes the NT pass-through information levels (1000 + class).
    static constexpr int CAP_INFOLEVEL_PASSTHRU = 0x2000;
    static constexpr int CAP_LARGE_READX = 0x4000;
    static constexpr int CAP_LARGE_WRITEX = 0x8000;
    static constexpr int CAP_EXTENDED_SECURITY = static_cast<int>(0x80000000u);  // the sign bit

    // File attributes.
    static constexpr int ATTR_READONLY = 0x01;
    static constexpr int ATTR_HIDDEN = 0x02;
    static constexpr int ATTR_SYSTEM = 0x04;
    static constexpr int ATTR_VOLUME = 0x08;
    static constexpr int ATTR_DIRECTORY = 0x10;
    static constexpr int ATTR_ARCHIVE = 0x20;
    static constexpr int ATTR_NORMAL = 0x80;
    static constexpr int ATTR_TEMPORARY = 0x100;
    static constexpr int ATTR_COMPRESSED = 0x800;

    // Access mask.
    static constexpr int FILE_READ_DATA = 0x00000001;
    static constexpr int FILE_WRITE_DATA = 0x00000002;
    static constexpr int FILE_APPEND_DATA = 0x00000004;
    static constexpr int FILE_READ_EA = 0x00000008;
    static constexpr int FILE_WRITE_EA = 0x00000010;
    static constexpr int FILE_EXECUTE = 0x00000020;
    static constexpr int FILE_DELETE = 0x00000040;
    static constexpr int FILE_READ_ATTRIBUTES = 0x00000080;
    static constexpr int FILE_WRITE_ATTRIBUTES = 0x00000100;
    static constexpr int DELETE = 0x00010000;
    static constexpr int READ_CONTROL = 0x00020000;
    static constexpr int WRITE_DAC = 0x00040000;
    static constexpr int WRITE_OWNER = 0x00080000;
    static constexpr int SYNCHRONIZE = 0x00100000;
    static constexpr int GENERIC_ALL = 0x10000000;
    static constexpr int GENERIC_EXECUTE = 0x20000000;
    static constexpr int GENERIC_WRITE = 0x40000000;
    static constexpr int GENERIC_READ = static_cast<int>(0x80000000u);

    // Copy and move flags.
    static constexpr int FLAGS_TARGET_MUST_BE_FILE = 0x0001;
    static constexpr int FLAGS_TARGET_MUST_BE_DIRECTORY = 0x0002;
    static constexpr int FLAGS_COPY_TARGET_MODE_ASCII = 0x0004;
    static constexpr int FLAGS_COPY_SOURCE_MODE_ASCII = 0x0008;
    static constexpr int FLAGS_VERIFY_ALL_WRITES = 0x0010;
    static constexpr int FLAGS_TREE_COPY = 0x0020;

    // Open function.
    static constexpr int OPEN_FUNCTION_FAIL_IF_EXISTS = 0x0000;
    static constexpr int OPEN_FUNCTION_OVERWRITE_IF_EXISTS = 0x0020;

    // Server security mode.
    static constexpr int SECURITY_SHARE = 0x00;
    static constexpr int SECURITY_USER = 0x01;

    // Offsets from the first byte of the 32-byte header.
    static constexpr int CMD_OFFSET = 4;
    static constexpr int ERROR_CODE_OFFSET = 5;
    static constexpr int FLAGS_OFFSET = 9;
    static constexpr int SIGNATURE_OFFSET = 14;
    static constexpr int TID_OFFSET = 24;
    static constexpr int HEADER_LENGTH = 32;

    static constexpr std::int64_t MILLISECONDS_BETWEEN_1970_AND_1601 = 11644473600000LL;

    // Virtual circuit number of every session setup.
    static constexpr int VC_NUMBER = 1;

    // Character set of Unicode strings on the wire.
    static constexpr const char* UNI_ENCODING = "UTF-16LE";

    // The device's default time zone, for the daylight-saving correction of 32-bit UNIX
    // times. Its lock serialises those corrections.
    class TimeZone {
    public:
        bool inDaylightTime(std::int64_t millis) const;
        std::mutex& lock() const { return mutex_; }

    private:
        mutable std::mutex mutex_;
    };

    // The process-wide pool of live transports. Every walk or change holds `monitor`, the
    // list's own recursive lock, for its whole length.
    struct TransportList {
        cls::Monitor monitor;
        std::list<std::shared_ptr<CifsTransport>> items;
    };

    // Configured values; the first call of any of them runs the set-up.
    static const std::optional<brivex::net::InetAddress>& LADDR();
    static int LPORT();
    static int MAX_MPX_COUNT();
    static int SND_BUF_SIZE();
    // Largest accepted message, length prefix included; never above the 65535-byte buffer.
    static int RCV_BUF_SIZE();
    static bool USE_UNICODE();
    static bool FORCE_UNICODE();
    static bool USE_NTSTATUS();
    static bool SIGNPREF();
    static bool USE_NTSMBS();
    static bool USE_BATCHING();
    static const std::string& OEM_ENCODING();
    static int CAPABILITIES();
    static int SSN_LIMIT();
    // None when neither the setting nor the process property "os.name" exists.
    static const std::optional<std::string>& NATIVE_OS();
    static const std::string& NATIVE_LANMAN();
    static int PID();
    static const TimeZone& TZ();
    static int DEFAULT_FLAGS2_EXT();
    static int DEFAULT_FLAGS2_NOEXT();
    static int DEFAULT_CAPABILITIES();
    static TransportList& CONNECTIONS();
};

}  // namespace rivorido
