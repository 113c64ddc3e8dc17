#pragma once
// PDU flag bits and the NDR transfer syntax.
#include <cstdint>

#include "rpc/ndr/UUID.hpp"

namespace rivorido::rpc {

struct DcerpcConstants {
    static constexpr int DCERPC_FIRST_FRAG = 0x01;
    static constexpr int DCERPC_LAST_FRAG = 0x02;
    static constexpr int DCERPC_PENDING_CANCEL = 0x04;
    static constexpr int DCERPC_RESERVED_1 = 0x08;
    static constexpr int DCERPC_CONC_MPX = 0x10;
    static constexpr int DCERPC_DID_NOT_EXECUTE = 0x20;
    static constexpr int DCERPC_MAYBE = 0x40;
    static constexpr int DCERPC_OBJECT_UUID = 0x80;

    // 8a885d04-1ceb-11c9-9fe8-08002b104860, version 2.
    static const UUID& DCERPC_UUID_SYNTAX_NDR();
};

}  // namespace rivorido::rpc
