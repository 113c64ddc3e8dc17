#include "rpc/ndr/NdrBuffer.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "rpc/ndr/NdrException.hpp"

namespace rivorido::rpc {

namespace {

// Longest string accepted, in units including the NUL.
constexpr std::uint32_t kMaxStringCount = 32768;

[[noreturn]] void overrun() { throw NdrException(std::string(NdrException::BUFFER_OVERRUN)); }

}  // namespace

NdrBuffer::NdrBuffer(std::span<std::uint8_t> b, int s) : buf(b), start(s), index(s) {
    if (b.size() > static_cast<std::size_t>(INT_MAX) || s < 0 || static_cast<std::size_t>(s) > b.size())
        throw ::cls::IllegalArgumentException("start outside the buffer");
}

NdrBuffer NdrBuffer::derive(int position) {
    NdrBuffer nb(*this);
    nb.referent = 0;
    nb.referents.reset();
    nb.index = position;
    nb.length = 0;
    nb.deferred = &getDeferred();
    return nb;
}

void NdrBuffer::reset() {
    index = start;
    length = 0;
    deferred = nullptr;
    referent = 0;
    referents.reset();
    nextUnique = FIRST_UNIQUE_REFERENT;
}

std::size_t NdrBuffer::span(int count) const {
    if (count < 0 || index < 0 || static_cast<std::int64_t>(index) + count > size()) overrun();
    return static_cast<std::size_t>(index);
}

void NdrBuffer::advance(int n) {
    span(n);
    index += n;
    NdrBuffer& d = getDeferred();
    d.length = std::max(d.length, index - start);
}

int NdrBuffer::align(int boundary) {
    if (boundary <= 0 || (boundary & (boundary - 1)) != 0)
        throw ::cls::IllegalArgumentException("alignment must be a power of two");
    const std::int64_t i = static_cast<std::int64_t>(index) - start;
    const std::int64_t m = boundary - 1;
    const int n = static_cast<int>(((i + m) & ~m) - i);
    advance(n);
    return n;
}

int NdrBuffer::align(int boundary, std::uint8_t fill) {
    const int before = index;
    const int n = align(boundary);
    std::memset(buf.data() + before, fill, static_cast<std::size_t>(n));
    return n;
}

void NdrBuffer::writeOctetArray(std::span<const std::uint8_t> b, int offset, int count) {
    if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > b.size())
        throw ::cls::IndexOutOfBoundsException("octet array range outside its array");
    const std::size_t at = span(count);
    if (count > 0) std::memcpy(buf.data() + at, b.data() + offset, static_cast<std::size_t>(count));
    advance(count);
}

void NdrBuffer::readOctetArray(std::span<std::uint8_t> b, int offset, int count) {
    if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > b.size())
        throw ::cls::IndexOutOfBoundsException("octet array range outside its array");
    const std::size_t at = span(count);
    if (count > 0) std::memcpy(b.data() + offset, buf.data() + at, static_cast<std::size_t>(count));
    advance(count);
}

void NdrBuffer::enc_ndr_small(int s) {
    const std::size_t at = span(1);
    buf[at] = static_cast<std::uint8_t>(s & 0xFF);
    advance(1);
}

int NdrBuffer::dec_ndr_small() {
    const std::size_t at = span(1);
    const int v = buf[at];
    advance(1);
    return v;
}

void NdrBuffer::enc_ndr_short(int s) {
    align(2, 0);
    const std::size_t at = span(2);
    buf[at] = static_cast<std::uint8_t>(s & 0xFF);
    buf[at + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
    advance(2);
}

int NdrBuffer::dec_ndr_short() {
    align(2);
    const std::size_t at = span(2);
    const auto v = static_cast<std::uint16_t>(buf[at] | (buf[at + 1] << 8));
    advance(2);
    return static_cast<std::int16_t>(v);
}

void NdrBuffer::enc_ndr_long(std::int32_t l) {
    align(4, 0);
    const std::size_t at = span(4);
    const auto u = static_cast<std::uint32_t>(l);
    for (int k = 0; k < 4; ++k) buf[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(u >> (8 * k));
    advance(4);
}

std::int32_t NdrBuffer::dec_ndr_long() {
    align(4);
    const std::size_t at = span(4);
    std::uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(buf[at + static_cast<std::size_t>(k)]) << (8 * k);
    advance(4);
    return static_cast<std::int32_t>(u);
}

void NdrBuffer::enc_ndr_hyper(std::int64_t h) {
    align(8, 0);
    const std::size_t at = span(8);
    const auto u = static_cast<std::uint64_t>(h);
    for (int k = 0; k < 8; ++k) buf[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(u >> (8 * k));
    advance(8);
}

std::int64_t NdrBuffer::dec_ndr_hyper() {
    align(8);
    const std::size_t at = span(8);
    std::uint64_t u = 0;
    for (int k = 0; k < 8; ++k) u |= static_cast<std::uint64_t>(buf[at + static_cast<std::size_t>(k)]) << (8 * k);
    advance(8);
    return static_cast<std::int64_t>(u);
}

void NdrBuffer::enc_ndr_string(std::string_view s) {
    static const ::cls::Charset& utf16 = ::cls::Charset::forName("UTF-16LE");
    const std::vector<std::uint8_t> units = utf16.encode(s);
    const std::size_t n = units.size() / 2;
    if (n + 1 > static_cast<std::size_t>(INT32_MAX - 12) / 2) overrun();
    const auto count = static_cast<std::int32_t>(n + 1);
    // Check the whole string fits before writing any of it.
    align(4, 0);
    span(12 + count * 2);
    enc_ndr_long(count);
    enc_ndr_long(0);
    enc_ndr_long(count);
    writeOctetArray(units, 0, static_cast<int>(units.size()));
    enc_ndr_short(0);
}

std::optional<std::string> NdrBuffer::dec_ndr_string() {
    align(4);
    const auto maxCount = static_cast<std::uint32_t>(dec_ndr_long());
    dec_ndr_long();  // offset
    dec_ndr_long();  // actual count: the maximum count decides
    if (maxCount == 0) return std::nullopt;
    if (maxCount > kMaxStringCount) throw NdrException(std::string(NdrException::INVALID_CONFORMANCE));
    const int bytes = static_cast<int>(maxCount) * 2;
    const std::size_t at = span(bytes);
    static const ::cls::Charset& utf16 = ::cls::Charset::forName("UTF-16LE");
    std::string text = utf16.decode(std::span<const std::uint8_t>(buf.data() + at, static_cast<std::size_t>(bytes - 2)));
    advance(bytes);
    return text;
}

void NdrBuffer::enc_ndr_referent(const void* obj, int kind) {
    if (obj == nullptr) {
        enc_ndr_long(0);
        return;
    }
    switch (kind) {
        case UNIQUE:
        case REF: {
            NdrBuffer& root = getDeferred();
            const std::uint32_t r = root.nextUnique;
            // Wraps past zero only after a billion pointers; skip 0, which means null.
            root.nextUnique += UNIQUE_REFERENT_STEP;
            if (root.nextUnique == 0) root.nextUnique = UNIQUE_REFERENT_STEP;
            enc_ndr_long(static_cast<std::int32_t>(r));
            return;
        }
        case FULL: {
            if (!referents) {
                referents.emplace();
                referent = 1;
            }
            auto it = referents->find(obj);
            if (it == referents->end()) it = referents->emplace(obj, Entry{referent++, obj}).first;
            enc_ndr_long(it->second.referent);
            return;
        }
        default:
            return;
    }
}

std::string NdrBuffer::toString() const {
    return "start=" + std::to_string(start) + ",index=" + std::to_string(index) + ",length=" +
           std::to_string(getLength());
}

}  // namespace rivorido::rpc
