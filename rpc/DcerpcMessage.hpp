#pragma once
// One connection-oriented PDU: the common 16-byte header, the request/response prefix, and the
// stub that each operation encodes (encode_in) and decodes (decode_out).
#include <cstdint>
#include <optional>

#include "rpc/DcerpcConstants.hpp"
#include "rpc/DcerpcException.hpp"
#include "rpc/ndr/NdrObject.hpp"

namespace rivorido::rpc {

class DcerpcMessage : public NdrObject, public DcerpcConstants {
public:
    // Received PDU types.
    static constexpr int PTYPE_REQUEST = 0;
    static constexpr int PTYPE_RESPONSE = 2;
    static constexpr int PTYPE_FAULT = 3;
    static constexpr int PTYPE_BIND = 11;
    static constexpr int PTYPE_BIND_ACK = 12;
    static constexpr int PTYPE_BIND_NAK = 13;
    // Bytes of the common header and of the request/response prefix behind it.
    static constexpr int HEADER_LENGTH = 16;
    static constexpr int REQUEST_HEADER_LENGTH = 24;

    bool isFlagSet(int flag) const noexcept { return (flags & flag) == flag; }
    void unsetFlag(int flag) noexcept { flags &= ~flag; }
    void setFlag(int flag) noexcept { flags |= flag; }

    // None when result is 0; else the fault named by result.
    virtual std::optional<DcerpcException> getResult() const;

    void encode_header(NdrBuffer& buf);
    // NdrException for a version, data representation or auth length this client does not take.
    void decode_header(NdrBuffer& buf);
    void encode(NdrBuffer& buf) override;
    // NdrException "Unexpected ptype: <n>" for anything but response, fault, bind_ack, bind_nak.
    void decode(NdrBuffer& buf) override;

    virtual int getOpnum() const = 0;
    virtual void encode_in(NdrBuffer& buf) = 0;
    virtual void decode_out(NdrBuffer& buf) = 0;

    std::int32_t ptype = -1;
    std::int32_t flags = 0;
    std::int32_t length = 0;
    std::int32_t call_id = 0;
    std::int32_t alloc_hint = 0;
    std::int32_t result = 0;
};

}  // namespace rivorido::rpc
