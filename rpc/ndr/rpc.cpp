#include "rpc/ndr/rpc.hpp"

#include <string>

#include "rpc/ndr/NdrBuffer.hpp"
#include "rpc/ndr/NdrException.hpp"

namespace rivorido::rpc {

void checkConformance(std::uint32_t count) {
    if (count >= MAX_CREATED_CONFORMANCE) throw NdrException(std::string(NdrException::INVALID_CONFORMANCE));
}

void rpc::uuid_t::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(time_low);
    dst.enc_ndr_short(time_mid);
    dst.enc_ndr_short(time_hi_and_version);
    dst.enc_ndr_small(clock_seq_hi_and_reserved);
    dst.enc_ndr_small(clock_seq_low);
    std::array<std::uint8_t, 6> n{};
    for (std::size_t i = 0; i < n.size() && i < node.size(); ++i) n[i] = node[i];
    dst.writeOctetArray(n, 0, 6);
}

void rpc::uuid_t::decode(NdrBuffer& src) {
    src.align(4);
    time_low = src.dec_ndr_long();
    time_mid = src.dec_ndr_short() & 0xFFFF;
    time_hi_and_version = src.dec_ndr_short() & 0xFFFF;
    clock_seq_hi_and_reserved = src.dec_ndr_small();
    clock_seq_low = src.dec_ndr_small();
    if (node.size() != 6) node.assign(6, 0);
    src.readOctetArray(node, 0, 6);
}

void rpc::policy_handle::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(type);
    if (!uuid) uuid.emplace();
    uuid->encode(dst);
}

void rpc::policy_handle::decode(NdrBuffer& src) {
    src.align(4);
    type = src.dec_ndr_long();
    if (!uuid) uuid.emplace();
    uuid->decode(src);
}

void rpc::unicode_string::encodeFixed(NdrBuffer& dst) const {
    dst.align(4, 0);
    dst.enc_ndr_short(length);
    dst.enc_ndr_short(maximum_length);
    dst.enc_ndr_referent(buffer ? &*buffer : nullptr, NdrBuffer::UNIQUE);
}

void rpc::unicode_string::encodeDeferred(NdrBuffer& dst) const {
    if (!buffer) return;
    const int size = (maximum_length & 0xFFFF) / 2;
    const int count = (length & 0xFFFF) / 2;
    dst.enc_ndr_long(size);
    dst.enc_ndr_long(0);
    dst.enc_ndr_long(count);
    const int at = dst.getIndex();
    dst.advance(2 * count);
    NdrBuffer units = dst.derive(at);
    for (int i = 0; i < count; ++i)
        units.enc_ndr_short(static_cast<std::size_t>(i) < buffer->size() ? (*buffer)[static_cast<std::size_t>(i)] : 0);
}

bool rpc::unicode_string::decodeFixed(NdrBuffer& src) {
    src.align(4);
    length = src.dec_ndr_short() & 0xFFFF;
    maximum_length = src.dec_ndr_short() & 0xFFFF;
    return src.dec_ndr_long() != 0;
}

void rpc::unicode_string::decodeDeferred(NdrBuffer& src) {
    const auto size = static_cast<std::uint32_t>(src.dec_ndr_long());
    src.dec_ndr_long();  // offset
    const auto count = static_cast<std::uint32_t>(src.dec_ndr_long());
    if (count > size) throw NdrException(std::string(NdrException::INVALID_CONFORMANCE));
    const int at = src.getIndex();
    if (count > static_cast<std::uint32_t>(src.getTailSpace()) / 2)
        throw NdrException(std::string(NdrException::BUFFER_OVERRUN));
    src.advance(static_cast<int>(2 * count));
    if (!buffer) {
        checkConformance(size);
        buffer.emplace(size, 0);
    }
    if (count > buffer->size()) throw NdrException(std::string(NdrException::INVALID_CONFORMANCE));
    NdrBuffer units = src.derive(at);
    for (std::uint32_t i = 0; i < count; ++i) (*buffer)[i] = static_cast<std::uint16_t>(units.dec_ndr_short());
}

void rpc::unicode_string::encode(NdrBuffer& dst) {
    encodeFixed(dst);
    encodeDeferred(dst.getDeferred());
}

void rpc::unicode_string::decode(NdrBuffer& src) {
    if (decodeFixed(src)) decodeDeferred(src.getDeferred());
}

void rpc::sid_t::encode(NdrBuffer& dst) {
    dst.align(4, 0);
    dst.enc_ndr_long(sub_authority_count);
    dst.enc_ndr_small(revision);
    dst.enc_ndr_small(sub_authority_count);
    dst.writeOctetArray(identifier_authority, 0, 6);
    for (int i = 0; i < sub_authority_count; ++i)
        dst.enc_ndr_long(static_cast<std::size_t>(i) < sub_authority.size()
                             ? static_cast<std::int32_t>(sub_authority[static_cast<std::size_t>(i)])
                             : 0);
}

void rpc::sid_t::decode(NdrBuffer& src) {
    src.align(4);
    const auto c = static_cast<std::uint32_t>(src.dec_ndr_long());
    revision = static_cast<std::uint8_t>(src.dec_ndr_small());
    const int count = src.dec_ndr_small();
    src.readOctetArray(identifier_authority, 0, 6);
    // The byte count and the conformance must agree: the SID's own operations go by the byte.
    if (c != static_cast<std::uint32_t>(count)) throw NdrException(std::string(NdrException::INVALID_CONFORMANCE));
    if (c > static_cast<std::uint32_t>(src.getTailSpace()) / 4)
        throw NdrException(std::string(NdrException::BUFFER_OVERRUN));
    std::vector<std::uint32_t> subs(c);
    for (std::uint32_t i = 0; i < c; ++i) subs[i] = static_cast<std::uint32_t>(src.dec_ndr_long());
    sub_authority_count = static_cast<std::uint8_t>(count);
    sub_authority = std::move(subs);
}

}  // namespace rivorido::rpc
