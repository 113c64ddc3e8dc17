#pragma once
// Every setting the framework reads, with the default its reader passes. Readers own the
// meaning of a value; where two readers share a key with different defaults, each has its
// own constant, on purpose.
#include <cstdint>
#include <string_view>

namespace rivorido::config {

// Process property naming the settings file (not a store key).
inline constexpr std::string_view PROPERTIES_FILE = "rivorido.properties";

inline constexpr std::string_view UTIL_LOGLEVEL = "rivorido.util.loglevel";
inline constexpr int UTIL_LOGLEVEL_DEFAULT = -1;  // keep the level

// SMB client engine.
inline constexpr std::string_view SMB_CLIENT_LADDR = "rivorido.smb.client.laddr";  // no default
inline constexpr std::string_view SMB_CLIENT_LPORT = "rivorido.smb.client.lport";
inline constexpr int SMB_CLIENT_LPORT_DEFAULT = 0;
inline constexpr std::string_view SMB_CLIENT_MAX_MPX_COUNT = "rivorido.smb.client.maxMpxCount";
inline constexpr int SMB_CLIENT_MAX_MPX_COUNT_DEFAULT = 10;
inline constexpr std::string_view SMB_CLIENT_SND_BUF_SIZE = "rivorido.smb.client.snd_buf_size";
inline constexpr int SMB_CLIENT_SND_BUF_SIZE_DEFAULT = 16644;
inline constexpr std::string_view SMB_CLIENT_RCV_BUF_SIZE = "rivorido.smb.client.rcv_buf_size";
inline constexpr int SMB_CLIENT_RCV_BUF_SIZE_DEFAULT = 60416;
inline constexpr std::string_view SMB_CLIENT_USE_UNICODE = "rivorido.smb.client.useUnicode";
inline constexpr bool SMB_CLIENT_USE_UNICODE_DEFAULT = true;     // USE_UNICODE
inline constexpr bool SMB_CLIENT_FORCE_UNICODE_DEFAULT = false;  // FORCE_UNICODE
inline constexpr bool NTLMSSP_USE_UNICODE_DEFAULT = true;        // default NTLMSSP flags
inline constexpr std::string_view SMB_CLIENT_USE_NT_STATUS = "rivorido.smb.client.useNtStatus";
inline constexpr bool SMB_CLIENT_USE_NT_STATUS_DEFAULT = true;
inline constexpr std::string_view SMB_CLIENT_SIGNING_PREFERRED = "rivorido.smb.client.signingPreferred";
inline constexpr bool SMB_CLIENT_SIGNING_PREFERRED_DEFAULT = false;
inline constexpr std::string_view SMB_CLIENT_USE_NT_SMBS = "rivorido.smb.client.useNTSmbs";
inline constexpr bool SMB_CLIENT_USE_NT_SMBS_DEFAULT = true;
inline constexpr std::string_view SMB_CLIENT_USE_BATCHING = "rivorido.smb.client.useBatching";
inline constexpr bool SMB_CLIENT_USE_BATCHING_DEFAULT = true;
// Default: the capabilities computed from the settings above.
inline constexpr std::string_view SMB_CLIENT_CAPABILITIES = "rivorido.smb.client.capabilities";
inline constexpr std::string_view SMB_CLIENT_SSN_LIMIT = "rivorido.smb.client.ssnLimit";
inline constexpr int SMB_CLIENT_SSN_LIMIT_DEFAULT = 250;
// Default: the process property "os.name".
inline constexpr std::string_view SMB_CLIENT_NATIVE_OS = "rivorido.smb.client.nativeOs";
inline constexpr std::string_view SMB_CLIENT_NATIVE_LANMAN = "rivorido.smb.client.nativeLanMan";
inline constexpr std::string_view SMB_CLIENT_NATIVE_LANMAN_DEFAULT = "BCIFS";
// Default: Config::DEFAULT_OEM_ENCODING() ("US-ASCII" in effect).
inline constexpr std::string_view ENCODING = "rivorido.encoding";

// Credentials.
inline constexpr std::string_view SMB_CLIENT_DOMAIN = "rivorido.smb.client.domain";
inline constexpr std::string_view SMB_CLIENT_DOMAIN_DEFAULT = "?";  // default credentials only
inline constexpr std::string_view SMB_CLIENT_USERNAME = "rivorido.smb.client.username";
inline constexpr std::string_view SMB_CLIENT_USERNAME_DEFAULT = "GUEST";  // default credentials only
inline constexpr std::string_view SMB_CLIENT_PASSWORD = "rivorido.smb.client.password";
inline constexpr std::string_view SMB_CLIENT_PASSWORD_DEFAULT = "";  // default credentials only
inline constexpr std::string_view SMB_CLIENT_LOGON_SHARE = "rivorido.smb.client.logonShare";  // no default

// Transport and name service.
inline constexpr std::string_view NETBIOS_LOOKUP_RESP_LIMIT = "rivorido.netbios.lookupRespLimit";
inline constexpr int NETBIOS_LOOKUP_RESP_LIMIT_DEFAULT = 3;
inline constexpr std::string_view NETBIOS_CACHE_POLICY = "rivorido.netbios.cachePolicy";
inline constexpr int TRANSPORT_CACHE_POLICY_DEFAULT = 600;  // the transport multiplies it by 60
inline constexpr int NAME_SERVICE_CACHE_POLICY_DEFAULT = 30;
inline constexpr std::string_view NETBIOS_SCOPE = "rivorido.netbios.scope";  // no default
inline constexpr std::string_view NETBIOS_LPORT = "rivorido.netbios.lport";
inline constexpr int NETBIOS_LPORT_DEFAULT = 0;
inline constexpr std::string_view NETBIOS_SO_TIMEOUT = "rivorido.netbios.soTimeout";
inline constexpr int NETBIOS_SO_TIMEOUT_DEFAULT = 5000;
inline constexpr std::string_view NETBIOS_LMHOSTS = "rivorido.netbios.lmhosts";  // no default
inline constexpr std::string_view RESOLVE_ORDER = "rivorido.resolveOrder";      // no default

// Session setup and tree connect batching.
inline constexpr std::string_view SESSION_SETUP_TREE_CONNECT = "rivorido.smb.client.SessionSetupAndX.TreeConnectAndX";
inline constexpr int SESSION_SETUP_TREE_CONNECT_DEFAULT = 1;
inline constexpr std::string_view DISABLE_PLAIN_TEXT_PASSWORDS = "rivorido.smb.client.disablePlainTextPasswords";
inline constexpr bool DISABLE_PLAIN_TEXT_PASSWORDS_DEFAULT = true;
inline constexpr std::string_view TREE_CONNECT_CHECK_DIRECTORY = "rivorido.smb.client.TreeConnectAndX.CheckDirectory";
inline constexpr std::string_view TREE_CONNECT_CREATE_DIRECTORY = "rivorido.smb.client.TreeConnectAndX.CreateDirectory";
inline constexpr std::string_view TREE_CONNECT_DELETE = "rivorido.smb.client.TreeConnectAndX.Delete";
inline constexpr std::string_view TREE_CONNECT_DELETE_DIRECTORY = "rivorido.smb.client.TreeConnectAndX.DeleteDirectory";
inline constexpr std::string_view TREE_CONNECT_OPEN_AND_X = "rivorido.smb.client.TreeConnectAndX.OpenAndX";
inline constexpr std::string_view TREE_CONNECT_RENAME = "rivorido.smb.client.TreeConnectAndX.Rename";
inline constexpr std::string_view TREE_CONNECT_TRANSACTION = "rivorido.smb.client.TreeConnectAndX.Transaction";
inline constexpr int TREE_CONNECT_BATCH_DEFAULT = 1;  // the seven keys above
inline constexpr std::string_view TREE_CONNECT_QUERY_INFORMATION =
    "rivorido.smb.client.TreeConnectAndX.QueryInformation";
inline constexpr int TREE_CONNECT_QUERY_INFORMATION_DEFAULT = 0;

// Buffers.
inline constexpr std::string_view SMB_CLIENT_TRANSACTION_BUF_SIZE = "rivorido.smb.client.transaction_buf_size";
inline constexpr int SMB_CLIENT_TRANSACTION_BUF_SIZE_DEFAULT = 65535;  // the reader subtracts 512
inline constexpr std::string_view SMB_MAX_BUFFERS = "rivorido.smb.maxBuffers";
inline constexpr int SMB_MAX_BUFFERS_DEFAULT = 16;

// File access.
inline constexpr std::string_view SMB_CLIENT_ATTR_EXPIRATION_PERIOD = "rivorido.smb.client.attrExpirationPeriod";
inline constexpr std::int64_t SMB_CLIENT_ATTR_EXPIRATION_PERIOD_DEFAULT = 50000;
inline constexpr std::string_view SMB_CLIENT_IGNORE_COPY_TO_EXCEPTION = "rivorido.smb.client.ignoreCopyToException";
inline constexpr bool SMB_CLIENT_IGNORE_COPY_TO_EXCEPTION_DEFAULT = true;
inline constexpr std::string_view SMB_CLIENT_DFS_STRICT_VIEW = "rivorido.smb.client.dfs.strictView";
inline constexpr bool SMB_CLIENT_DFS_STRICT_VIEW_DEFAULT = false;
inline constexpr std::string_view SMB_CLIENT_DFS_TTL = "rivorido.smb.client.dfs.ttl";
inline constexpr std::int64_t SMB_CLIENT_DFS_TTL_DEFAULT = 300;
inline constexpr std::string_view SMB_CLIENT_LIST_SIZE = "rivorido.smb.client.listSize";
inline constexpr int SMB_CLIENT_LIST_SIZE_DEFAULT = 65535;
inline constexpr std::string_view SMB_CLIENT_LIST_COUNT = "rivorido.smb.client.listCount";
inline constexpr int SMB_CLIENT_LIST_COUNT_DEFAULT = 200;
inline constexpr std::string_view OPEN_AND_X_READ_AND_X = "rivorido.smb.client.OpenAndX.ReadAndX";
inline constexpr std::string_view READ_AND_X_CLOSE = "rivorido.smb.client.ReadAndX.Close";
inline constexpr std::string_view WRITE_AND_X_READ_AND_X = "rivorido.smb.client.WriteAndX.ReadAndX";
inline constexpr std::string_view WRITE_AND_X_CLOSE = "rivorido.smb.client.WriteAndX.Close";
inline constexpr int AND_X_BATCH_DEFAULT = 1;  // the four keys above

}  // namespace rivorido::config
