#include "rpc/srvsvc/srvsvc.hpp"

#include "rpc/ndr/NdrArrays.hpp"

namespace rivorido::rpc {

using ndr::decodeArray;
using ndr::encodeArray;
using ndr::encodeStringPointer;

namespace {

void encodeDeferredString(NdrBuffer*& dst, const std::optional<std::string>& s) {
    if (!s) return;
    dst = &dst->getDeferred();
    dst->enc_ndr_string(*s);
}

void decodeDeferredString(NdrBuffer*& src, bool present, std::optional<std::string>& s) {
    if (!present) return;
    src = &src->getDeferred();
    s = src->dec_ndr_string();
}

// Top-level string parameter behind a pointer: the string follows its referent at once.
void encodeTopString(NdrBuffer& buf, const std::optional<std::string>& s) {
    encodeStringPointer(buf, s);
    if (s) buf.enc_ndr_string(*s);
}

}  // namespace

void srvsvc::ShareInfo0::encode(NdrBuffer& dst) {
    NdrBuffer* d = &dst;
    d->align(4, 0);
    encodeStringPointer(*d, netname);
    encodeDeferredString(d, netname);
}

void srvsvc::ShareInfo0::decode(NdrBuffer& src) {
    NdrBuffer* s = &src;
    s->align(4);
    const bool p = s->dec_ndr_long() != 0;
    decodeDeferredString(s, p, netname);
}

void srvsvc::ShareInfo1::encode(NdrBuffer& dst) {
    NdrBuffer* d = &dst;
    d->align(4, 0);
    encodeStringPointer(*d, netname);
    d->enc_ndr_long(type);
    encodeStringPointer(*d, remark);
    encodeDeferredString(d, netname);
    encodeDeferredString(d, remark);
}

void srvsvc::ShareInfo1::decode(NdrBuffer& src) {
    NdrBuffer* s = &src;
    s->align(4);
    const bool np = s->dec_ndr_long() != 0;
    type = s->dec_ndr_long();
    const bool rp = s->dec_ndr_long() != 0;
    decodeDeferredString(s, np, netname);
    decodeDeferredString(s, rp, remark);
}

void srvsvc::ShareInfo502::encode(NdrBuffer& dst) {
    NdrBuffer* d = &dst;
    d->align(4, 0);
    encodeStringPointer(*d, netname);
    d->enc_ndr_long(type);
    encodeStringPointer(*d, remark);
    d->enc_ndr_long(permissions);
    d->enc_ndr_long(max_uses);
    d->enc_ndr_long(current_uses);
    encodeStringPointer(*d, path);
    encodeStringPointer(*d, password);
    d->enc_ndr_long(sd_size);
    d->enc_ndr_referent(security_descriptor ? &*security_descriptor : nullptr, NdrBuffer::UNIQUE);
    encodeDeferredString(d, netname);
    encodeDeferredString(d, remark);
    encodeDeferredString(d, path);
    encodeDeferredString(d, password);
    if (security_descriptor) {
        d = &d->getDeferred();
        if (sd_size < 0 || static_cast<std::size_t>(sd_size) > security_descriptor->size())
            throw NdrException(std::string(NdrException::INVALID_CONFORMANCE));
        d->enc_ndr_long(sd_size);
        d->writeOctetArray(*security_descriptor, 0, sd_size);
    }
}

void srvsvc::ShareInfo502::decode(NdrBuffer& src) {
    NdrBuffer* s = &src;
    s->align(4);
    const bool np = s->dec_ndr_long() != 0;
    type = s->dec_ndr_long();
    const bool rp = s->dec_ndr_long() != 0;
    permissions = s->dec_ndr_long();
    max_uses = s->dec_ndr_long();
    current_uses = s->dec_ndr_long();
    const bool pp = s->dec_ndr_long() != 0;
    const bool wp = s->dec_ndr_long() != 0;
    sd_size = s->dec_ndr_long();
    const bool sp = s->dec_ndr_long() != 0;
    decodeDeferredString(s, np, netname);
    decodeDeferredString(s, rp, remark);
    decodeDeferredString(s, pp, path);
    decodeDeferredString(s, wp, password);
    if (sp) {
        s = &s->getDeferred();
        const auto c = static_cast<std::uint32_t>(s->dec_ndr_long());
        checkConformance(c);
        std::vector<std::uint8_t> bytes(c);
        s->readOctetArray(bytes, 0, static_cast<int>(c));
        security_descriptor = std::move(bytes);
    }
}

template <class T, int FixedSize>
void srvsvc::ShareInfoCtr<T, FixedSize>::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(count);
    dst.enc_ndr_referent(array ? &*array : nullptr, NdrBuffer::UNIQUE);
    if (array) encodeArray(dst.getDeferred(), *array, count, FixedSize);
}

template <class T, int FixedSize>
void srvsvc::ShareInfoCtr<T, FixedSize>::decode(NdrBuffer& src) {
    src.align(4);
    count = src.dec_ndr_long();
    if (src.dec_ndr_long() != 0) decodeArray(src.getDeferred(), array, FixedSize);
}

template class srvsvc::ShareInfoCtr<srvsvc::ShareInfo0, 4>;
template class srvsvc::ShareInfoCtr<srvsvc::ShareInfo1, 12>;
template class srvsvc::ShareInfoCtr<srvsvc::ShareInfo502, 40>;

void srvsvc::ServerInfo100::encode(NdrBuffer& dst) {
    NdrBuffer* d = &dst;
    d->align(4, 0);
    d->enc_ndr_long(platform_id);
    encodeStringPointer(*d, name);
    encodeDeferredString(d, name);
}

void srvsvc::ServerInfo100::decode(NdrBuffer& src) {
    NdrBuffer* s = &src;
    s->align(4);
    platform_id = s->dec_ndr_long();
    const bool p = s->dec_ndr_long() != 0;
    decodeDeferredString(s, p, name);
}

void srvsvc::TimeOfDayInfo::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    for (std::int32_t v : {elapsedt, msecs, hours, mins, secs, hunds, timezone, tinterval, day, month, year, weekday})
        dst.enc_ndr_long(v);
}

void srvsvc::TimeOfDayInfo::decode(NdrBuffer& src) {
    src.align(4);
    for (std::int32_t* v : {&elapsedt, &msecs, &hours, &mins, &secs, &hunds, &timezone, &tinterval, &day, &month,
                            &year, &weekday})
        *v = src.dec_ndr_long();
}

void srvsvc::ShareEnumAll::encode_in(NdrBuffer& buf) {
    encodeTopString(buf, servername);
    buf.enc_ndr_long(level);
    buf.enc_ndr_long(level);
    buf.enc_ndr_referent(info.get(), NdrBuffer::UNIQUE);
    if (info) info->encode(buf);
    buf.enc_ndr_long(prefmaxlen);
    buf.enc_ndr_long(resume_handle);
}

void srvsvc::ShareEnumAll::decode_out(NdrBuffer& buf) {
    level = buf.dec_ndr_long();
    buf.dec_ndr_long();  // discriminant
    if (buf.dec_ndr_long() != 0) {
        if (!info) info = std::make_shared<ShareInfoCtr0>();
        info->decode(buf);
    }
    totalentries = buf.dec_ndr_long();
    resume_handle = buf.dec_ndr_long();
    retval = buf.dec_ndr_long();
}

void srvsvc::ShareGetInfo::encode_in(NdrBuffer& buf) {
    encodeTopString(buf, servername);
    buf.enc_ndr_string(sharename);
    buf.enc_ndr_long(level);
}

void srvsvc::ShareGetInfo::decode_out(NdrBuffer& buf) {
    buf.dec_ndr_long();  // discriminant
    if (buf.dec_ndr_long() != 0) {
        if (!info) info = std::make_shared<ShareInfo0>();
        info->decode(buf);
    }
    retval = buf.dec_ndr_long();
}

void srvsvc::ServerGetInfo::encode_in(NdrBuffer& buf) {
    encodeTopString(buf, servername);
    buf.enc_ndr_long(level);
}

void srvsvc::ServerGetInfo::decode_out(NdrBuffer& buf) {
    buf.dec_ndr_long();  // discriminant
    if (buf.dec_ndr_long() != 0) {
        if (!info) info = std::make_shared<ServerInfo100>();
        info->decode(buf);
    }
    retval = buf.dec_ndr_long();
}

void srvsvc::RemoteTOD::encode_in(NdrBuffer& buf) { encodeTopString(buf, servername); }

void srvsvc::RemoteTOD::decode_out(NdrBuffer& buf) {
    if (buf.dec_ndr_long() != 0) {
        if (!info) info = std::make_shared<TimeOfDayInfo>();
        info->decode(buf);
    }
    retval = buf.dec_ndr_long();
}

}  // namespace rivorido::rpc
