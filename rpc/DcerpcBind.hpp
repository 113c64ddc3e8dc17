#pragma once
// The bind PDU (one presentation context, NDR transfer syntax) and the reading of its answer.
#include <array>
#include <optional>
#include <string_view>

#include "rpc/DcerpcMessage.hpp"

namespace rivorido::rpc {

class DcerpcBinding;
class DcerpcHandle;

class DcerpcBind : public DcerpcMessage {
public:
    static constexpr std::array<std::string_view, 4> result_message = {
        "0", "DCERPC_BIND_ERR_ABSTRACT_SYNTAX_NOT_SUPPORTED",
        "DCERPC_BIND_ERR_PROPOSED_TRANSFER_SYNTAXES_NOT_SUPPORTED", "DCERPC_BIND_ERR_LOCAL_LIMIT_EXCEEDED"};

    DcerpcBind() = default;
    DcerpcBind(const DcerpcBinding& binding, const DcerpcHandle& handle);

    // The text of results 1 to 3, else "0x" and the low 16 bits as four hex digits.
    static std::string getResultMessage(int result);
    std::optional<DcerpcException> getResult() const override;

    int getOpnum() const override { return 0; }
    void encode_in(NdrBuffer& buf) override;
    void decode_out(NdrBuffer& buf) override;

    const DcerpcBinding* binding = nullptr;
    int max_xmit = 0;
    int max_recv = 0;
};

}  // namespace rivorido::rpc
