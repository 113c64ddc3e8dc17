#pragma once
// A UUID made from or printed as its 36-character text ("8a885d04-1ceb-11c9-9fe8-08002b104860").
#include <cstdint>
#include <string>
#include <string_view>

#include "rpc/ndr/rpc.hpp"

namespace rivorido::rpc {

class UUID : public rpc::uuid_t {
public:
    static constexpr std::string_view HEXCHARS{"0123456789ABCDEF"};

    UUID() { node.assign(6, 0); }
    // Fields from fixed positions; cls::IllegalArgumentException with the field's characters
    // for a character that is not a hexadecimal digit.
    explicit UUID(std::string_view text);
    explicit UUID(const rpc::uuid_t& u);

    // Upper-case digits.
    std::string toString() const;

    // Parses up to `len` digits from chars[offset], stopping at the end of the text.
    static std::int32_t hex_to_bin(std::string_view chars, std::size_t offset, std::size_t len);
    // The value's lowest `digits` hexadecimal digits.
    static std::string bin_to_hex(std::int64_t value, int digits);
    static std::uint8_t B(std::int32_t i) noexcept { return static_cast<std::uint8_t>(i & 0xFF); }
    static std::int16_t S(std::int32_t i) noexcept { return static_cast<std::int16_t>(i & 0xFFFF); }
};

}  // namespace rivorido::rpc
