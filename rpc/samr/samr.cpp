#include "rpc/samr/samr.hpp"

#include "rpc/ndr/NdrArrays.hpp"

namespace rivorido::rpc {

using ndr::decodeArray;
using ndr::encodeArray;

void samr::SamrSamEntry::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(idx);
    name.encodeFixed(dst);
    name.encodeDeferred(dst.getDeferred());
}

void samr::SamrSamEntry::decode(NdrBuffer& src) {
    src.align(4);
    idx = src.dec_ndr_long();
    if (name.decodeFixed(src)) name.decodeDeferred(src.getDeferred());
}

void samr::SamrSamArray::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(count);
    dst.enc_ndr_referent(entries ? &*entries : nullptr, NdrBuffer::UNIQUE);
    if (entries) encodeArray(dst.getDeferred(), *entries, count, 12);
}

void samr::SamrSamArray::decode(NdrBuffer& src) {
    src.align(4);
    count = src.dec_ndr_long();
    if (src.dec_ndr_long() != 0) decodeArray(src.getDeferred(), entries, 12);
}

void samr::SamrRidWithAttribute::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(rid);
    dst.enc_ndr_long(attributes);
}

void samr::SamrRidWithAttribute::decode(NdrBuffer& src) {
    src.align(4);
    rid = src.dec_ndr_long();
    attributes = src.dec_ndr_long();
}

void samr::SamrRidWithAttributeArray::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(count);
    dst.enc_ndr_referent(rids ? &*rids : nullptr, NdrBuffer::UNIQUE);
    if (rids) encodeArray(dst.getDeferred(), *rids, count, 8);
}

void samr::SamrRidWithAttributeArray::decode(NdrBuffer& src) {
    src.align(4);
    count = src.dec_ndr_long();
    if (src.dec_ndr_long() != 0) decodeArray(src.getDeferred(), rids, 8);
}

void samr::SamrCloseHandle::encode_in(NdrBuffer& buf) { handle->encode(buf); }

void samr::SamrCloseHandle::decode_out(NdrBuffer& buf) {
    handle->decode(buf);
    retval = buf.dec_ndr_long();
}

void samr::SamrOpenDomain::encode_in(NdrBuffer& buf) {
    handle->encode(buf);
    buf.enc_ndr_long(access_mask);
    sid.encode(buf);
}

void samr::SamrOpenDomain::decode_out(NdrBuffer& buf) {
    domain_handle->decode(buf);
    retval = buf.dec_ndr_long();
}

void samr::SamrEnumerateAliasesInDomain::encode_in(NdrBuffer& buf) {
    domain_handle->encode(buf);
    buf.enc_ndr_long(resume_handle);
    buf.enc_ndr_long(acct_flags);
}

void samr::SamrEnumerateAliasesInDomain::decode_out(NdrBuffer& buf) {
    resume_handle = buf.dec_ndr_long();
    if (buf.dec_ndr_long() != 0) {
        if (!sam) sam = std::make_shared<SamrSamArray>();
        sam->decode(buf);
    }
    num_entries = buf.dec_ndr_long();
    retval = buf.dec_ndr_long();
}

void samr::SamrOpenAlias::encode_in(NdrBuffer& buf) {
    domain_handle->encode(buf);
    buf.enc_ndr_long(access_mask);
    buf.enc_ndr_long(rid);
}

void samr::SamrOpenAlias::decode_out(NdrBuffer& buf) {
    alias_handle->decode(buf);
    retval = buf.dec_ndr_long();
}

void samr::SamrGetMembersInAlias::encode_in(NdrBuffer& buf) { alias_handle->encode(buf); }

void samr::SamrGetMembersInAlias::decode_out(NdrBuffer& buf) {
    if (!sids) sids = std::make_shared<lsarpc::LsarSidArray>();
    sids->decode(buf);
    retval = buf.dec_ndr_long();
}

void samr::SamrConnect2::encode_in(NdrBuffer& buf) {
    buf.enc_ndr_referent(system_name ? &*system_name : nullptr, NdrBuffer::UNIQUE);
    if (system_name) buf.enc_ndr_string(*system_name);
    buf.enc_ndr_long(access_mask);
}

void samr::SamrConnect2::decode_out(NdrBuffer& buf) {
    handle->decode(buf);
    retval = buf.dec_ndr_long();
}

void samr::SamrConnect4::encode_in(NdrBuffer& buf) {
    buf.enc_ndr_referent(system_name ? &*system_name : nullptr, NdrBuffer::UNIQUE);
    if (system_name) buf.enc_ndr_string(*system_name);
    buf.enc_ndr_long(unknown);
    buf.enc_ndr_long(access_mask);
}

void samr::SamrConnect4::decode_out(NdrBuffer& buf) {
    handle->decode(buf);
    retval = buf.dec_ndr_long();
}

}  // namespace rivorido::rpc
