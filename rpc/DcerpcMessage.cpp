#include "rpc/DcerpcMessage.hpp"

#include <string>

#include "rpc/ndr/NdrBuffer.hpp"
#include "rpc/ndr/NdrException.hpp"

namespace rivorido::rpc {

const UUID& DcerpcConstants::DCERPC_UUID_SYNTAX_NDR() {
    static const UUID syntax("8a885d04-1ceb-11c9-9fe8-08002b104860");
    return syntax;
}

std::optional<DcerpcException> DcerpcMessage::getResult() const {
    if (result != 0) return DcerpcException(result);
    return std::nullopt;
}

void DcerpcMessage::encode_header(NdrBuffer& buf) {
    buf.enc_ndr_small(5);
    buf.enc_ndr_small(0);
    buf.enc_ndr_small(ptype);
    buf.enc_ndr_small(flags);
    buf.enc_ndr_long(0x00000010);
    buf.enc_ndr_short(length);
    buf.enc_ndr_short(0);
    buf.enc_ndr_long(call_id);
}

void DcerpcMessage::decode_header(NdrBuffer& buf) {
    if (buf.dec_ndr_small() != 5 || buf.dec_ndr_small() != 0) throw NdrException("DCERPC version not supported");
    ptype = buf.dec_ndr_small();
    flags = buf.dec_ndr_small();
    if (buf.dec_ndr_long() != 0x00000010) throw NdrException("Data representation not supported");
    length = buf.dec_ndr_short() & 0xFFFF;
    if (buf.dec_ndr_short() != 0) throw NdrException("DCERPC authentication not supported");
    call_id = buf.dec_ndr_long();
}

void DcerpcMessage::encode(NdrBuffer& buf) {
    const int start = buf.getIndex();
    int allocHintIndex = 0;
    buf.advance(HEADER_LENGTH);
    if (ptype == PTYPE_REQUEST) {
        allocHintIndex = buf.getIndex();
        buf.enc_ndr_long(0);
        buf.enc_ndr_short(0);
        buf.enc_ndr_short(getOpnum());
    }
    encode_in(buf);
    length = buf.getIndex() - start;
    if (ptype == PTYPE_REQUEST) {
        buf.setIndex(allocHintIndex);
        alloc_hint = length - allocHintIndex;
        buf.enc_ndr_long(alloc_hint);
    }
    buf.setIndex(start);
    encode_header(buf);
    buf.setIndex(start + length);
}

void DcerpcMessage::decode(NdrBuffer& buf) {
    decode_header(buf);
    if (ptype != PTYPE_RESPONSE && ptype != PTYPE_FAULT && ptype != PTYPE_BIND_ACK && ptype != PTYPE_BIND_NAK)
        throw NdrException("Unexpected ptype: " + std::to_string(ptype));
    if (ptype == PTYPE_RESPONSE || ptype == PTYPE_FAULT) {
        alloc_hint = buf.dec_ndr_long();
        buf.dec_ndr_short();
        buf.dec_ndr_short();
    }
    if (ptype == PTYPE_FAULT || ptype == PTYPE_BIND_NAK)
        result = buf.dec_ndr_long();
    else
        decode_out(buf);
}

}  // namespace rivorido::rpc
