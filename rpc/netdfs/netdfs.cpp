#include "rpc/netdfs/netdfs.hpp"

#include "rpc/ndr/NdrArrays.hpp"

namespace rivorido::rpc {

using ndr::decodeArray;
using ndr::encodeArray;
using ndr::encodeStringPointer;

namespace {

void encodeDeferredString(NdrBuffer& dst, const std::optional<std::string>& s) {
    if (s) dst.getDeferred().enc_ndr_string(*s);
}

void decodeDeferredString(NdrBuffer& src, bool present, std::optional<std::string>& s) {
    if (present) s = src.getDeferred().dec_ndr_string();
}

}  // namespace

void netdfs::DfsInfo1::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    encodeStringPointer(dst, entry_path);
    encodeDeferredString(dst, entry_path);
}

void netdfs::DfsInfo1::decode(NdrBuffer& src) {
    src.align(4);
    const bool p = src.dec_ndr_long() != 0;
    decodeDeferredString(src, p, entry_path);
}

void netdfs::DfsStorageInfo::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(state);
    encodeStringPointer(dst, server_name);
    encodeStringPointer(dst, share_name);
    encodeDeferredString(dst, server_name);
    encodeDeferredString(dst, share_name);
}

void netdfs::DfsStorageInfo::decode(NdrBuffer& src) {
    src.align(4);
    state = src.dec_ndr_long();
    const bool sp = src.dec_ndr_long() != 0;
    const bool hp = src.dec_ndr_long() != 0;
    decodeDeferredString(src, sp, server_name);
    decodeDeferredString(src, hp, share_name);
}

void netdfs::DfsInfo3::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    encodeStringPointer(dst, path);
    encodeStringPointer(dst, comment);
    dst.enc_ndr_long(state);
    dst.enc_ndr_long(num_stores);
    dst.enc_ndr_referent(stores ? &*stores : nullptr, NdrBuffer::UNIQUE);
    encodeDeferredString(dst, path);
    encodeDeferredString(dst, comment);
    if (stores) encodeArray(dst.getDeferred(), *stores, num_stores, 12);
}

void netdfs::DfsInfo3::decode(NdrBuffer& src) {
    src.align(4);
    const bool pp = src.dec_ndr_long() != 0;
    const bool cp = src.dec_ndr_long() != 0;
    state = src.dec_ndr_long();
    num_stores = src.dec_ndr_long();
    const bool sp = src.dec_ndr_long() != 0;
    decodeDeferredString(src, pp, path);
    decodeDeferredString(src, cp, comment);
    if (sp) decodeArray(src.getDeferred(), stores, 12);
}

void netdfs::DfsInfo200::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    encodeStringPointer(dst, dfs_name);
    encodeDeferredString(dst, dfs_name);
}

void netdfs::DfsInfo200::decode(NdrBuffer& src) {
    src.align(4);
    const bool p = src.dec_ndr_long() != 0;
    decodeDeferredString(src, p, dfs_name);
}

void netdfs::DfsInfo300::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(flags);
    encodeStringPointer(dst, dfs_name);
    encodeDeferredString(dst, dfs_name);
}

void netdfs::DfsInfo300::decode(NdrBuffer& src) {
    src.align(4);
    flags = src.dec_ndr_long();
    const bool p = src.dec_ndr_long() != 0;
    decodeDeferredString(src, p, dfs_name);
}

template <class T, int FixedSize>
void netdfs::DfsEnumArray<T, FixedSize>::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(count);
    dst.enc_ndr_referent(s ? &*s : nullptr, NdrBuffer::UNIQUE);
    if (s) encodeArray(dst.getDeferred(), *s, count, FixedSize);
}

template <class T, int FixedSize>
void netdfs::DfsEnumArray<T, FixedSize>::decode(NdrBuffer& src) {
    src.align(4);
    count = src.dec_ndr_long();
    if (src.dec_ndr_long() != 0) decodeArray(src.getDeferred(), s, FixedSize);
}

template class netdfs::DfsEnumArray<netdfs::DfsInfo1, 4>;
template class netdfs::DfsEnumArray<netdfs::DfsInfo3, 20>;
template class netdfs::DfsEnumArray<netdfs::DfsInfo200, 4>;
template class netdfs::DfsEnumArray<netdfs::DfsInfo300, 8>;

void netdfs::DfsEnumStruct::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(level);
    dst.enc_ndr_long(level);
    dst.enc_ndr_referent(e.get(), NdrBuffer::UNIQUE);
    if (e) e->encode(dst.getDeferred());
}

void netdfs::DfsEnumStruct::decode(NdrBuffer& src) {
    src.align(4);
    level = src.dec_ndr_long();
    src.dec_ndr_long();  // discriminant
    if (src.dec_ndr_long() != 0) {
        if (!e) e = std::make_shared<DfsEnumArray1>();
        e->decode(src.getDeferred());
    }
}

void netdfs::NetrDfsEnumEx::encode_in(NdrBuffer& buf) {
    buf.enc_ndr_string(dfs_name);
    buf.enc_ndr_long(level);
    buf.enc_ndr_long(prefmaxlen);
    buf.enc_ndr_referent(info.get(), NdrBuffer::UNIQUE);
    if (info) info->encode(buf);
    buf.enc_ndr_referent(totalentries.get(), NdrBuffer::UNIQUE);
    if (totalentries) totalentries->encode(buf);
}

void netdfs::NetrDfsEnumEx::decode_out(NdrBuffer& buf) {
    if (buf.dec_ndr_long() != 0) {
        if (!info) info = std::make_shared<DfsEnumStruct>();
        info->decode(buf);
    }
    if (buf.dec_ndr_long() != 0) {
        if (!totalentries) totalentries = std::make_shared<NdrLong>();
        totalentries->decode(buf);
    }
    retval = buf.dec_ndr_long();
}

}  // namespace rivorido::rpc
