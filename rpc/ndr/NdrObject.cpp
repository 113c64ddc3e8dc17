#include "rpc/ndr/NdrObject.hpp"

#include "rpc/ndr/NdrBuffer.hpp"

namespace rivorido::rpc {

void NdrSmall::encode(NdrBuffer& dst) { dst.enc_ndr_small(value); }
void NdrSmall::decode(NdrBuffer& src) { value = src.dec_ndr_small(); }

void NdrShort::encode(NdrBuffer& dst) { dst.enc_ndr_short(value); }
void NdrShort::decode(NdrBuffer& src) { value = src.dec_ndr_short(); }

void NdrLong::encode(NdrBuffer& dst) { dst.enc_ndr_long(value); }
void NdrLong::decode(NdrBuffer& src) { value = src.dec_ndr_long(); }

void NdrHyper::encode(NdrBuffer& dst) { dst.enc_ndr_hyper(value); }
void NdrHyper::decode(NdrBuffer& src) { value = src.dec_ndr_hyper(); }

}  // namespace rivorido::rpc
