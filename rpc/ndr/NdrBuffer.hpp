#pragma once
// A cursor over a byte array in NDR (little-endian) form. Cursors made by `derive` share the
// array and the deferred stream of their origin, so data that embedded pointers lead to lands,
// in the order it is produced, behind the furthest point already used.
//
// The array is not owned: it must outlive every cursor over it. A derived cursor refers to the
// deferred buffer of its origin and must not outlive it. Every read and write stays inside the
// array; anything that would leave it throws NdrException "buffer overrun" before touching it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rivorido::rpc {

class NdrBuffer {
public:
    // Pointer kinds of enc_ndr_referent.
    static constexpr int UNIQUE = 1;
    static constexpr int FULL = 2;
    static constexpr int REF = 3;

    // First unique/ref referent of a root stream and the step between two of them. A counter,
    // not an address, so nothing about our memory goes to the peer and output is repeatable.
    static constexpr std::uint32_t FIRST_UNIQUE_REFERENT = 0x00020000;
    static constexpr std::uint32_t UNIQUE_REFERENT_STEP = 4;

    // A root cursor: index = start, length 0, its own deferred buffer.
    NdrBuffer(std::span<std::uint8_t> buf, int start);
    NdrBuffer(std::vector<std::uint8_t>& buf, int start)
        : NdrBuffer(std::span<std::uint8_t>(buf), start) {}

    // A copy of a root is a root of its own; a copy of a derived cursor shares its deferred buffer.
    // A new cursor at `position` over the same array and start, sharing this cursor's deferred
    // buffer (not its full-pointer map).
    NdrBuffer derive(int position);
    // Becomes a root again: index = start, length 0, its own deferred buffer, referents anew.
    void reset();

    int getIndex() const noexcept { return index; }
    void setIndex(int position) noexcept { index = position; }
    int getCapacity() const noexcept { return size() - start; }
    int getTailSpace() const noexcept { return size() - index; }
    std::span<std::uint8_t> getBuffer() const noexcept { return buf; }
    int getStart() const noexcept { return start; }

    // The stream that receives deferred data; a root is its own.
    NdrBuffer& getDeferred() noexcept { return deferred ? *deferred : *this; }
    const NdrBuffer& getDeferred() const noexcept { return deferred ? *deferred : *this; }

    // index += n (n >= 0); the deferred buffer's length grows to index - start.
    void advance(int n);
    // Skips to the next multiple of `boundary` counted from start; returns the bytes skipped.
    int align(int boundary);
    // The same, writing `fill` into every skipped byte.
    int align(int boundary, std::uint8_t fill);

    int getLength() const noexcept { return getDeferred().length; }
    void setLength(int n) noexcept { getDeferred().length = n; }

    void writeOctetArray(std::span<const std::uint8_t> b, int offset, int count);
    void readOctetArray(std::span<std::uint8_t> b, int offset, int count);

    // Encoders pad with zero bytes; decoders skip the padding unread.
    void enc_ndr_small(int s);
    int dec_ndr_small();  // 0 to 255
    void enc_ndr_short(int s);
    int dec_ndr_short();  // sign-extended
    void enc_ndr_long(std::int32_t l);
    std::int32_t dec_ndr_long();
    void enc_ndr_hyper(std::int64_t h);
    std::int64_t dec_ndr_hyper();

    // Conformant varying string: counts n + 1, 0, n + 1, the n UTF-16LE units, a NUL unit.
    void enc_ndr_string(std::string_view s);
    // Null for maximum count 0; NdrException "invalid array conformance" above 32768.
    std::optional<std::string> dec_ndr_string();

    // The 32-bit referent of a pointer to `obj` (null writes 0). Kind 1 and 3: a non-zero
    // number from the root stream's counter; kind 2: the object's number in this cursor's
    // map, from 1; any other kind writes nothing.
    void enc_ndr_referent(const void* obj, int kind);

    std::string toString() const;

private:
    struct Entry {
        std::int32_t referent;
        const void* obj;
    };

    int size() const noexcept { return static_cast<int>(buf.size()); }
    // Offset of `count` bytes at index, or throws when they are not all inside the array.
    std::size_t span(int count) const;

    std::int32_t referent = 0;
    std::optional<std::unordered_map<const void*, Entry>> referents;
    std::span<std::uint8_t> buf;
    int start;
    int index;
    int length = 0;
    // Null: this cursor is its own deferred buffer.
    NdrBuffer* deferred = nullptr;
    // Next unique/ref referent; used on the root only.
    std::uint32_t nextUnique = FIRST_UNIQUE_REFERENT;
};

}  // namespace rivorido::rpc
