#pragma once
// NT status codes with their English texts. The two tables are parallel: the text of
// NT_STATUS_CODES[i] is NT_STATUS_MESSAGES[i]; the codes ascend by their unsigned value, so the
// error codes (0xC...) also ascend as signed numbers from index 1 on.
#include <array>
#include <cstdint>
#include <string_view>

namespace rivorido {

struct NtStatus {
    static constexpr std::int32_t NT_STATUS_OK = static_cast<std::int32_t>(0x00000000u);
    static constexpr std::int32_t NT_STATUS_UNSUCCESSFUL = static_cast<std::int32_t>(0xC0000001u);
    static constexpr std::int32_t NT_STATUS_NOT_IMPLEMENTED = static_cast<std::int32_t>(0xC0000002u);
    static constexpr std::int32_t NT_STATUS_INVALID_INFO_CLASS = static_cast<std::int32_t>(0xC0000003u);
    static constexpr std::int32_t NT_STATUS_ACCESS_VIOLATION = static_cast<std::int32_t>(0xC0000005u);
    static constexpr std::int32_t NT_STATUS_INVALID_HANDLE = static_cast<std::int32_t>(0xC0000008u);
    static constexpr std::int32_t NT_STATUS_INVALID_PARAMETER = static_cast<std::int32_t>(0xC000000Du);
    static constexpr std::int32_t NT_STATUS_NO_SUCH_DEVICE = static_cast<std::int32_t>(0xC000000Eu);
    static constexpr std::int32_t NT_STATUS_NO_SUCH_FILE = static_cast<std::int32_t>(0xC000000Fu);
    static constexpr std::int32_t NT_STATUS_MORE_PROCESSING_REQUIRED = static_cast<std::int32_t>(0xC0000016u);
    static constexpr std::int32_t NT_STATUS_ACCESS_DENIED = static_cast<std::int32_t>(0xC0000022u);
    static constexpr std::int32_t NT_STATUS_BUFFER_TOO_SMALL = static_cast<std::int32_t>(0xC0000023u);
    static constexpr std::int32_t NT_STATUS_OBJECT_NAME_INVALID = static_cast<std::int32_t>(0xC0000033u);
    static constexpr std::int32_t NT_STATUS_OBJECT_NAME_NOT_FOUND = static_cast<std::int32_t>(0xC0000034u);
    static constexpr std::int32_t NT_STATUS_OBJECT_NAME_COLLISION = static_cast<std::int32_t>(0xC0000035u);
    static constexpr std::int32_t NT_STATUS_PORT_DISCONNECTED = static_cast<std::int32_t>(0xC0000037u);
    static constexpr std::int32_t NT_STATUS_OBJECT_PATH_INVALID = static_cast<std::int32_t>(0xC0000039u);
    static constexpr std::int32_t NT_STATUS_OBJECT_PATH_NOT_FOUND = static_cast<std::int32_t>(0xC000003Au);
    static constexpr std::int32_t NT_STATUS_OBJECT_PATH_SYNTAX_BAD = static_cast<std::int32_t>(0xC000003Bu);
    static constexpr std::int32_t NT_STATUS_SHARING_VIOLATION = static_cast<std::int32_t>(0xC0000043u);
    static constexpr std::int32_t NT_STATUS_DELETE_PENDING = static_cast<std::int32_t>(0xC0000056u);
    static constexpr std::int32_t NT_STATUS_NO_LOGON_SERVERS = static_cast<std::int32_t>(0xC000005Eu);
    static constexpr std::int32_t NT_STATUS_USER_EXISTS = static_cast<std::int32_t>(0xC0000063u);
    static constexpr std::int32_t NT_STATUS_NO_SUCH_USER = static_cast<std::int32_t>(0xC0000064u);
    static constexpr std::int32_t NT_STATUS_WRONG_PASSWORD = static_cast<std::int32_t>(0xC000006Au);
    static constexpr std::int32_t NT_STATUS_LOGON_FAILURE = static_cast<std::int32_t>(0xC000006Du);
    static constexpr std::int32_t NT_STATUS_ACCOUNT_RESTRICTION = static_cast<std::int32_t>(0xC000006Eu);
    static constexpr std::int32_t NT_STATUS_INVALID_LOGON_HOURS = static_cast<std::int32_t>(0xC000006Fu);
    static constexpr std::int32_t NT_STATUS_INVALID_WORKSTATION = static_cast<std::int32_t>(0xC0000070u);
    static constexpr std::int32_t NT_STATUS_PASSWORD_EXPIRED = static_cast<std::int32_t>(0xC0000071u);
    static constexpr std::int32_t NT_STATUS_ACCOUNT_DISABLED = static_cast<std::int32_t>(0xC0000072u);
    static constexpr std::int32_t NT_STATUS_NONE_MAPPED = static_cast<std::int32_t>(0xC0000073u);
    static constexpr std::int32_t NT_STATUS_INVALID_SID = static_cast<std::int32_t>(0xC0000078u);
    static constexpr std::int32_t NT_STATUS_INSTANCE_NOT_AVAILABLE = static_cast<std::int32_t>(0xC00000ABu);
    static constexpr std::int32_t NT_STATUS_PIPE_NOT_AVAILABLE = static_cast<std::int32_t>(0xC00000ACu);
    static constexpr std::int32_t NT_STATUS_INVALID_PIPE_STATE = static_cast<std::int32_t>(0xC00000ADu);
    static constexpr std::int32_t NT_STATUS_PIPE_BUSY = static_cast<std::int32_t>(0xC00000AEu);
    static constexpr std::int32_t NT_STATUS_PIPE_DISCONNECTED = static_cast<std::int32_t>(0xC00000B0u);
    static constexpr std::int32_t NT_STATUS_PIPE_CLOSING = static_cast<std::int32_t>(0xC00000B1u);
    static constexpr std::int32_t NT_STATUS_PIPE_LISTENING = static_cast<std::int32_t>(0xC00000B3u);
    static constexpr std::int32_t NT_STATUS_FILE_IS_A_DIRECTORY = static_cast<std::int32_t>(0xC00000BAu);
    static constexpr std::int32_t NT_STATUS_DUPLICATE_NAME = static_cast<std::int32_t>(0xC00000BDu);
    static constexpr std::int32_t NT_STATUS_NETWORK_NAME_DELETED = static_cast<std::int32_t>(0xC00000C9u);
    static constexpr std::int32_t NT_STATUS_NETWORK_ACCESS_DENIED = static_cast<std::int32_t>(0xC00000CAu);
    static constexpr std::int32_t NT_STATUS_BAD_NETWORK_NAME = static_cast<std::int32_t>(0xC00000CCu);
    static constexpr std::int32_t NT_STATUS_REQUEST_NOT_ACCEPTED = static_cast<std::int32_t>(0xC00000D0u);
    static constexpr std::int32_t NT_STATUS_CANT_ACCESS_DOMAIN_INFO = static_cast<std::int32_t>(0xC00000DAu);
    static constexpr std::int32_t NT_STATUS_NO_SUCH_DOMAIN = static_cast<std::int32_t>(0xC00000DFu);
    static constexpr std::int32_t NT_STATUS_NOT_A_DIRECTORY = static_cast<std::int32_t>(0xC0000103u);
    static constexpr std::int32_t NT_STATUS_CANNOT_DELETE = static_cast<std::int32_t>(0xC0000121u);
    static constexpr std::int32_t NT_STATUS_INVALID_COMPUTER_NAME = static_cast<std::int32_t>(0xC0000122u);
    static constexpr std::int32_t NT_STATUS_PIPE_BROKEN = static_cast<std::int32_t>(0xC000014Bu);
    static constexpr std::int32_t NT_STATUS_NO_SUCH_ALIAS = static_cast<std::int32_t>(0xC0000151u);
    static constexpr std::int32_t NT_STATUS_LOGON_TYPE_NOT_GRANTED = static_cast<std::int32_t>(0xC000015Bu);
    static constexpr std::int32_t NT_STATUS_NO_TRUST_SAM_ACCOUNT = static_cast<std::int32_t>(0xC000018Bu);
    static constexpr std::int32_t NT_STATUS_TRUSTED_DOMAIN_FAILURE = static_cast<std::int32_t>(0xC000018Cu);
    static constexpr std::int32_t NT_STATUS_NOLOGON_WORKSTATION_TRUST_ACCOUNT = static_cast<std::int32_t>(0xC0000199u);
    static constexpr std::int32_t NT_STATUS_PASSWORD_MUST_CHANGE = static_cast<std::int32_t>(0xC0000224u);
    static constexpr std::int32_t NT_STATUS_NOT_FOUND = static_cast<std::int32_t>(0xC0000225u);
    static constexpr std::int32_t NT_STATUS_ACCOUNT_LOCKED_OUT = static_cast<std::int32_t>(0xC0000234u);
    static constexpr std::int32_t NT_STATUS_PATH_NOT_COVERED = static_cast<std::int32_t>(0xC0000257u);
    static constexpr std::int32_t NT_STATUS_IO_REPARSE_TAG_NOT_HANDLED = static_cast<std::int32_t>(0xC0000279u);

    static const std::array<std::int32_t, 62> NT_STATUS_CODES;
    static const std::array<std::string_view, 62> NT_STATUS_MESSAGES;
};

}  // namespace rivorido
