#include "rpc/lsarpc/lsarpc.hpp"

#include "rpc/ndr/NdrArrays.hpp"

namespace rivorido::rpc {

using ndr::decodeArray;
using ndr::encodeArray;

namespace {

void encodeSidPointer(NdrBuffer& dst, const std::shared_ptr<rpc::sid_t>& sid) {
    dst.enc_ndr_referent(sid.get(), NdrBuffer::UNIQUE);
}

void encodeDeferredSid(NdrBuffer& dst, const std::shared_ptr<rpc::sid_t>& sid) {
    if (sid) sid->encode(dst.getDeferred());
}

void decodeDeferredSid(NdrBuffer& src, bool present, std::shared_ptr<rpc::sid_t>& sid) {
    if (!present) return;
    if (!sid) sid = std::make_shared<rpc::sid_t>();
    sid->decode(src.getDeferred());
}

void decodeDeferredName(NdrBuffer& src, bool present, rpc::unicode_string& name) {
    if (present) name.decodeDeferred(src.getDeferred());
}

}  // namespace

void lsarpc::LsarQosInfo::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(length);
    dst.enc_ndr_short(impersonation_level);
    dst.enc_ndr_small(context_mode);
    dst.enc_ndr_small(effective_only);
}

void lsarpc::LsarQosInfo::decode(NdrBuffer& src) {
    src.align(4);
    length = src.dec_ndr_long();
    impersonation_level = src.dec_ndr_short();
    context_mode = src.dec_ndr_small();
    effective_only = src.dec_ndr_small();
}

void lsarpc::LsarObjectAttributes::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(length);
    dst.enc_ndr_referent(root_directory.get(), NdrBuffer::UNIQUE);
    dst.enc_ndr_referent(object_name.get(), NdrBuffer::UNIQUE);
    dst.enc_ndr_long(attributes);
    dst.enc_ndr_long(security_descriptor);
    dst.enc_ndr_referent(security_quality_of_service.get(), NdrBuffer::UNIQUE);
    NdrBuffer& d = dst.getDeferred();
    if (root_directory) root_directory->encode(d);
    if (object_name) object_name->encode(d);
    if (security_quality_of_service) security_quality_of_service->encode(d);
}

void lsarpc::LsarObjectAttributes::decode(NdrBuffer& src) {
    src.align(4);
    length = src.dec_ndr_long();
    const bool rp = src.dec_ndr_long() != 0;
    const bool op = src.dec_ndr_long() != 0;
    attributes = src.dec_ndr_long();
    security_descriptor = src.dec_ndr_long();
    const bool qp = src.dec_ndr_long() != 0;
    NdrBuffer& d = src.getDeferred();
    if (rp) {
        if (!root_directory) root_directory = std::make_shared<NdrSmall>();
        root_directory->decode(d);
    }
    if (op) {
        if (!object_name) object_name = std::make_shared<rpc::unicode_string>();
        object_name->decode(d);
    }
    if (qp) {
        if (!security_quality_of_service) security_quality_of_service = std::make_shared<LsarQosInfo>();
        security_quality_of_service->decode(d);
    }
}

void lsarpc::LsarDomainInfo::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    name.encodeFixed(dst);
    encodeSidPointer(dst, sid);
    name.encodeDeferred(dst.getDeferred());
    encodeDeferredSid(dst, sid);
}

void lsarpc::LsarDomainInfo::decode(NdrBuffer& src) {
    src.align(4);
    const bool np = name.decodeFixed(src);
    const bool sp = src.dec_ndr_long() != 0;
    decodeDeferredName(src, np, name);
    decodeDeferredSid(src, sp, sid);
}

void lsarpc::LsarDnsDomainInfo::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    name.encodeFixed(dst);
    dns_domain.encodeFixed(dst);
    dns_forest.encodeFixed(dst);
    domain_guid.encode(dst);
    encodeSidPointer(dst, sid);
    name.encodeDeferred(dst.getDeferred());
    dns_domain.encodeDeferred(dst.getDeferred());
    dns_forest.encodeDeferred(dst.getDeferred());
    encodeDeferredSid(dst, sid);
}

void lsarpc::LsarDnsDomainInfo::decode(NdrBuffer& src) {
    src.align(4);
    const bool np = name.decodeFixed(src);
    const bool dp = dns_domain.decodeFixed(src);
    const bool fp = dns_forest.decodeFixed(src);
    domain_guid.decode(src);
    const bool sp = src.dec_ndr_long() != 0;
    decodeDeferredName(src, np, name);
    decodeDeferredName(src, dp, dns_domain);
    decodeDeferredName(src, fp, dns_forest);
    decodeDeferredSid(src, sp, sid);
}

void lsarpc::LsarSidPtr::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    encodeSidPointer(dst, sid);
    encodeDeferredSid(dst, sid);
}

void lsarpc::LsarSidPtr::decode(NdrBuffer& src) {
    src.align(4);
    const bool sp = src.dec_ndr_long() != 0;
    decodeDeferredSid(src, sp, sid);
}

void lsarpc::LsarSidArray::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(num_sids);
    dst.enc_ndr_referent(sids ? &*sids : nullptr, NdrBuffer::UNIQUE);
    if (sids) encodeArray(dst.getDeferred(), *sids, num_sids, 4);
}

void lsarpc::LsarSidArray::decode(NdrBuffer& src) {
    src.align(4);
    num_sids = src.dec_ndr_long();
    if (src.dec_ndr_long() != 0) decodeArray(src.getDeferred(), sids, 4);
}

void lsarpc::LsarTranslatedSid::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_short(sid_type);
    dst.enc_ndr_long(rid);
    dst.enc_ndr_long(sid_index);
}

void lsarpc::LsarTranslatedSid::decode(NdrBuffer& src) {
    src.align(4);
    sid_type = src.dec_ndr_short();
    rid = src.dec_ndr_long();
    sid_index = src.dec_ndr_long();
}

void lsarpc::LsarTransSidArray::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(count);
    dst.enc_ndr_referent(sids ? &*sids : nullptr, NdrBuffer::UNIQUE);
    if (sids) encodeArray(dst.getDeferred(), *sids, count, 12);
}

void lsarpc::LsarTransSidArray::decode(NdrBuffer& src) {
    src.align(4);
    count = src.dec_ndr_long();
    if (src.dec_ndr_long() != 0) decodeArray(src.getDeferred(), sids, 12);
}

void lsarpc::LsarTrustInformation::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    name.encodeFixed(dst);
    encodeSidPointer(dst, sid);
    name.encodeDeferred(dst.getDeferred());
    encodeDeferredSid(dst, sid);
}

void lsarpc::LsarTrustInformation::decode(NdrBuffer& src) {
    src.align(4);
    const bool np = name.decodeFixed(src);
    const bool sp = src.dec_ndr_long() != 0;
    decodeDeferredName(src, np, name);
    decodeDeferredSid(src, sp, sid);
}

void lsarpc::LsarRefDomainList::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(count);
    dst.enc_ndr_referent(domains ? &*domains : nullptr, NdrBuffer::UNIQUE);
    dst.enc_ndr_long(max_count);
    if (domains) encodeArray(dst.getDeferred(), *domains, count, 12);
}

void lsarpc::LsarRefDomainList::decode(NdrBuffer& src) {
    src.align(4);
    count = src.dec_ndr_long();
    const bool dp = src.dec_ndr_long() != 0;
    max_count = src.dec_ndr_long();
    if (dp) decodeArray(src.getDeferred(), domains, 12);
}

void lsarpc::LsarTranslatedName::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_short(sid_type);
    name.encodeFixed(dst);
    dst.enc_ndr_long(sid_index);
    name.encodeDeferred(dst.getDeferred());
}

void lsarpc::LsarTranslatedName::decode(NdrBuffer& src) {
    src.align(4);
    sid_type = src.dec_ndr_short();
    const bool np = name.decodeFixed(src);
    sid_index = src.dec_ndr_long();
    decodeDeferredName(src, np, name);
}

void lsarpc::LsarTransNameArray::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(count);
    dst.enc_ndr_referent(names ? &*names : nullptr, NdrBuffer::UNIQUE);
    if (names) encodeArray(dst.getDeferred(), *names, count, 16);
}

void lsarpc::LsarTransNameArray::decode(NdrBuffer& src) {
    src.align(4);
    count = src.dec_ndr_long();
    if (src.dec_ndr_long() != 0) decodeArray(src.getDeferred(), names, 16);
}

void lsarpc::LsarClose::encode_in(NdrBuffer& buf) { handle->encode(buf); }

void lsarpc::LsarClose::decode_out(NdrBuffer& buf) {
    handle->decode(buf);
    retval = buf.dec_ndr_long();
}

void lsarpc::LsarQueryInformationPolicy::encode_in(NdrBuffer& buf) {
    handle->encode(buf);
    buf.enc_ndr_short(level);
}

void lsarpc::LsarQueryInformationPolicy::decode_out(NdrBuffer& buf) {
    if (buf.dec_ndr_long() != 0) {
        buf.dec_ndr_short();  // discriminant
        if (info) info->decode(buf);
    }
    retval = buf.dec_ndr_long();
}

void lsarpc::LsarLookupSids::encode_in(NdrBuffer& buf) {
    handle->encode(buf);
    sids->encode(buf);
    names->encode(buf);
    buf.enc_ndr_short(level);
    buf.enc_ndr_long(count);
}

void lsarpc::LsarLookupSids::decode_out(NdrBuffer& buf) {
    if (buf.dec_ndr_long() != 0) {
        if (!domains) domains = std::make_shared<LsarRefDomainList>();
        domains->decode(buf);
    }
    names->decode(buf);
    count = buf.dec_ndr_long();
    retval = buf.dec_ndr_long();
}

void lsarpc::LsarOpenPolicy2::encode_in(NdrBuffer& buf) {
    buf.enc_ndr_referent(system_name ? &*system_name : nullptr, NdrBuffer::UNIQUE);
    if (system_name) buf.enc_ndr_string(*system_name);
    object_attributes->encode(buf);
    buf.enc_ndr_long(desired_access);
}

void lsarpc::LsarOpenPolicy2::decode_out(NdrBuffer& buf) {
    policy_handle->decode(buf);
    retval = buf.dec_ndr_long();
}

}  // namespace rivorido::rpc
