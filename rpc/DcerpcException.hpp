#pragma once
// Failure of a DCE/RPC exchange: a fault status of the server (with its name as message), or a
// message of the client itself, optionally with the failure behind it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cls/IOExceptions.hpp"
#include "smb/status/WinError.hpp"

namespace rivorido::rpc {

// Fault statuses of the server; the codes ascend and each one's text is its name.
struct DcerpcError {
    static constexpr std::int32_t DCERPC_FAULT_OTHER = 0x00000001;
    static constexpr std::int32_t DCERPC_FAULT_ACCESS_DENIED = 0x00000005;
    static constexpr std::int32_t DCERPC_FAULT_CANT_PERFORM = 0x000006D8;
    static constexpr std::int32_t DCERPC_FAULT_NDR = 0x000006F7;
    static constexpr std::int32_t DCERPC_FAULT_INVALID_TAG = 0x1C000006;
    static constexpr std::int32_t DCERPC_FAULT_CONTEXT_MISMATCH = 0x1C00001A;
    static constexpr std::int32_t DCERPC_FAULT_OP_RNG_ERROR = 0x1C010002;
    static constexpr std::int32_t DCERPC_FAULT_UNK_IF = 0x1C010003;
    static constexpr std::int32_t DCERPC_FAULT_PROTO_ERROR = 0x1C01000B;

    static const std::array<std::int32_t, 9> DCERPC_FAULT_CODES;
    static const std::array<std::string_view, 9> DCERPC_FAULT_MESSAGES;
};

class DcerpcException : public ::cls::io::IOException, public DcerpcError, public ::rivorido::WinError {
public:
    // A fault status: its text is the message, the status the error code.
    explicit DcerpcException(int error);
    // Error code 0.
    explicit DcerpcException(std::string msg);
    explicit DcerpcException(const char* msg) : DcerpcException(std::string(msg ? msg : "null")) {}
    DcerpcException(std::string msg, ::cls::Cause rootCause);

    // The fault's name, or "0x" and eight upper-case hex digits.
    static std::string getMessageByDcerpcError(int errcode);

    int getErrorCode() const noexcept { return error; }
    const ::cls::Cause& getRootCause() const noexcept { return rootCause; }

    // The usual text form; with a root cause, a line feed and the cause's stack trace follow.
    std::string toString() const override;

    CLS_THROWABLE_BODY(DcerpcException, "rivorido.rpc.DcerpcException")

private:
    std::int32_t error = 0;
    ::cls::Cause rootCause;
};

}  // namespace rivorido::rpc
