#pragma once
// A NetBIOS name (RFC 1001/1002): at most 15 upper-case characters, a type byte and an
// optional scope, with its first-level encoded wire form.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rivorido::netbios {

class Name {
public:
    static constexpr int TYPE_OFFSET = 31;
    static constexpr int SCOPE_OFFSET = 33;
    static constexpr std::string_view OEM_ENCODING = "MacRoman";

    // "rivorido.netbios.scope", read once at the first use; none when unset.
    static const std::optional<std::string>& DEFAULT_SCOPE();

    // An empty name (no text, type 0, no scope), the target of readWireFormat.
    Name() = default;
    // The text cut to 15 characters, then upper-cased; an absent or empty scope means
    // DEFAULT_SCOPE.
    Name(std::string_view name, int hexCode, std::optional<std::string_view> scope);

    // Both write into dst from dstIndex and return 33 plus the scope's length.
    // cls::IndexOutOfBoundsException when dst has no room (nothing is written then).
    int writeWireFormat(std::span<std::uint8_t> dst, int dstIndex) const;
    int writeScopeWireFormat(std::span<std::uint8_t> dst, int dstIndex) const;
    // Read only inside src: a name or scope running past its end raises NbtException
    // (ERR_NAM_SRVC/FMT_ERR). Return the bytes consumed.
    int readWireFormat(std::span<const std::uint8_t> src, int srcIndex);
    int readScopeWireFormat(std::span<const std::uint8_t> src, int srcIndex);

    // The encoded length: 33 plus the scope's wire length.
    int wireLength() const;

    std::int32_t hashCode() const;
    // Same text, same type and the same scope (both absent counts as same); srcHashCode
    // takes no part.
    bool equals(const Name& other) const;
    bool operator==(const Name& other) const { return equals(other); }
    // "PRINTER<20>", "..__MSBROWSE__.<01>", "NAME<00>.scope".
    std::string toString() const;

    std::optional<std::string> name;
    std::optional<std::string> scope;
    std::int32_t hexCode = 0;
    std::int32_t srcHashCode = 0;
};

// The 32-bit string hash of the framework's class library (s[0]*31^(n-1) + ... over UTF-16
// units), used where the wire logic mixes hashes.
std::int32_t stringHash(std::string_view s);

}  // namespace rivorido::netbios

template <>
struct std::hash<rivorido::netbios::Name> {
    std::size_t operator()(const rivorido::netbios::Name& n) const noexcept {
        return static_cast<std::uint32_t>(n.hashCode());
    }
};
