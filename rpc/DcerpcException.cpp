#include "rpc/DcerpcException.hpp"

#include <cstddef>

#include "smb/status/CodeTable.hpp"
#include <optional>

#include "net/Hexdump.hpp"

namespace rivorido::rpc {
namespace {

using Row = util::CodeText;

constexpr Row kRows[] = {
    {DcerpcError::DCERPC_FAULT_OTHER, "DCERPC_FAULT_OTHER"},
    {DcerpcError::DCERPC_FAULT_ACCESS_DENIED, "DCERPC_FAULT_ACCESS_DENIED"},
    {DcerpcError::DCERPC_FAULT_CANT_PERFORM, "DCERPC_FAULT_CANT_PERFORM"},
    {DcerpcError::DCERPC_FAULT_NDR, "DCERPC_FAULT_NDR"},
    {DcerpcError::DCERPC_FAULT_INVALID_TAG, "DCERPC_FAULT_INVALID_TAG"},
    {DcerpcError::DCERPC_FAULT_CONTEXT_MISMATCH, "DCERPC_FAULT_CONTEXT_MISMATCH"},
    {DcerpcError::DCERPC_FAULT_OP_RNG_ERROR, "DCERPC_FAULT_OP_RNG_ERROR"},
    {DcerpcError::DCERPC_FAULT_UNK_IF, "DCERPC_FAULT_UNK_IF"},
    {DcerpcError::DCERPC_FAULT_PROTO_ERROR, "DCERPC_FAULT_PROTO_ERROR"},
};

static_assert(std::size(kRows) == 9);

static_assert(util::strictlyAscending(kRows));

}  // namespace

constinit const std::array<std::int32_t, 9> DcerpcError::DCERPC_FAULT_CODES = util::codesOf(kRows);

constinit const std::array<std::string_view, 9> DcerpcError::DCERPC_FAULT_MESSAGES = util::textsOf(kRows);

DcerpcException::DcerpcException(int error)
    : ::cls::io::IOException(std::optional<std::string>(getMessageByDcerpcError(error)), nullptr), error(error) {}

DcerpcException::DcerpcException(std::string msg)
    : ::cls::io::IOException(std::optional<std::string>(std::move(msg)), nullptr) {}

DcerpcException::DcerpcException(std::string msg, ::cls::Cause rootCause)
    : ::cls::io::IOException(std::optional<std::string>(std::move(msg)), nullptr), rootCause(std::move(rootCause)) {}

std::string DcerpcException::getMessageByDcerpcError(int errcode) {
    int lo = 0;
    int hi = static_cast<int>(DCERPC_FAULT_CODES.size()) - 1;
    while (hi >= lo) {
        const int mid = lo + (hi - lo) / 2;
        const std::int32_t v = DCERPC_FAULT_CODES[static_cast<std::size_t>(mid)];
        if (errcode > v)
            lo = mid + 1;
        else if (errcode < v)
            hi = mid - 1;
        else
            return std::string(DCERPC_FAULT_MESSAGES[static_cast<std::size_t>(mid)]);
    }
    return "0x" + util::Hexdump::toHexString(errcode, 8);
}

std::string DcerpcException::toString() const {
    std::string text = ::cls::io::IOException::toString();
    if (rootCause) {
        text += '\n';
        text += rootCause->stackTrace();
    }
    return text;
}

}  // namespace rivorido::rpc
