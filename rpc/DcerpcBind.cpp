#include "rpc/DcerpcBind.hpp"

#include "net/Hexdump.hpp"
#include "rpc/DcerpcBinding.hpp"
#include "rpc/DcerpcHandle.hpp"
#include "rpc/ndr/NdrBuffer.hpp"

namespace rivorido::rpc {

DcerpcBind::DcerpcBind(const DcerpcBinding& b, const DcerpcHandle& handle)
    : binding(&b), max_xmit(handle.max_xmit), max_recv(handle.max_recv) {
    ptype = PTYPE_BIND;
    flags = DCERPC_FIRST_FRAG | DCERPC_LAST_FRAG;
}

std::string DcerpcBind::getResultMessage(int result) {
    if (result >= 1 && result <= 3) return std::string(result_message[static_cast<std::size_t>(result)]);
    return "0x" + util::Hexdump::toHexString(result, 4);
}

std::optional<DcerpcException> DcerpcBind::getResult() const {
    if (result == 0) return std::nullopt;
    return DcerpcException(getResultMessage(result));
}

void DcerpcBind::encode_in(NdrBuffer& buf) {
    buf.enc_ndr_short(max_xmit);
    buf.enc_ndr_short(max_recv);
    buf.enc_ndr_long(0);
    buf.enc_ndr_small(1);
    buf.enc_ndr_small(0);
    buf.enc_ndr_short(0);
    buf.enc_ndr_short(0);
    buf.enc_ndr_small(1);
    buf.enc_ndr_small(0);
    UUID syntax = binding ? binding->uuid : UUID();
    syntax.encode(buf);
    buf.enc_ndr_short(binding ? binding->major : 0);
    buf.enc_ndr_short(binding ? binding->minor : 0);
    UUID ndr = DCERPC_UUID_SYNTAX_NDR();
    ndr.encode(buf);
    buf.enc_ndr_long(2);
}

void DcerpcBind::decode_out(NdrBuffer& buf) {
    buf.dec_ndr_short();  // max_xmit_frag
    buf.dec_ndr_short();  // max_recv_frag
    buf.dec_ndr_long();   // assoc_group_id
    const int n = buf.dec_ndr_short() & 0xFFFF;
    buf.advance(n);  // secondary address
    buf.align(4, 0);
    buf.dec_ndr_small();  // number of results
    buf.align(4, 0);
    result = buf.dec_ndr_short() & 0xFFFF;
    buf.dec_ndr_short();  // reason
    buf.advance(20);      // transfer syntax
}

}  // namespace rivorido::rpc
