#pragma once
// Conformant arrays of structures, as every interface lays them out: in the deferred stream the
// 32-bit conformance, then a block of the elements' fixed parts, each element's pointees after
// the whole block.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rpc/ndr/NdrBuffer.hpp"
#include "rpc/ndr/NdrException.hpp"
#include "rpc/ndr/rpc.hpp"

namespace rivorido::rpc::ndr {

// Writes `count` elements of `a` (which must hold them) into `deferred`.
template <class T>
void encodeArray(NdrBuffer& deferred, std::vector<T>& a, std::int32_t count, int fixedSize) {
    if (count < 0 || static_cast<std::size_t>(count) > a.size())
        throw NdrException(std::string(NdrException::INVALID_CONFORMANCE));
    deferred.enc_ndr_long(count);
    const int at = deferred.getIndex();
    deferred.advance(fixedSize * count);
    NdrBuffer block = deferred.derive(at);
    for (std::int32_t i = 0; i < count; ++i) a[static_cast<std::size_t>(i)].encode(block);
}

// Reads the conformance c and c elements. An absent array is made with c elements after the
// creation limit is checked; a present one must hold c. Returns c.
template <class T>
std::uint32_t decodeArray(NdrBuffer& deferred, std::optional<std::vector<T>>& a, int fixedSize) {
    const auto c = static_cast<std::uint32_t>(deferred.dec_ndr_long());
    if (!a) {
        checkConformance(c);
    } else if (c > a->size()) {
        throw NdrException(std::string(NdrException::INVALID_CONFORMANCE));
    }
    const int at = deferred.getIndex();
    if (c > static_cast<std::uint32_t>(deferred.getTailSpace()) / static_cast<std::uint32_t>(fixedSize))
        throw NdrException(std::string(NdrException::BUFFER_OVERRUN));
    deferred.advance(fixedSize * static_cast<int>(c));
    if (!a) a.emplace(c);
    NdrBuffer block = deferred.derive(at);
    for (std::uint32_t i = 0; i < c; ++i) (*a)[i].decode(block);
    return c;
}

// The elements a caller may read: the smaller of the count field and what was decoded.
template <class T>
std::size_t usable(std::int32_t count, const std::optional<std::vector<T>>& a) {
    if (count <= 0 || !a) return 0;
    return std::min(static_cast<std::size_t>(count), a->size());
}

inline void encodeStringPointer(NdrBuffer& dst, const std::optional<std::string>& s) {
    dst.enc_ndr_referent(s ? &*s : nullptr, NdrBuffer::UNIQUE);
}

}  // namespace rivorido::rpc::ndr
