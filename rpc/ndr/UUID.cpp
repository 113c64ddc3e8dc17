#include "rpc/ndr/UUID.hpp"

#include "platform/cls/Exceptions.hpp"

namespace rivorido::rpc {

std::int32_t UUID::hex_to_bin(std::string_view chars, std::size_t offset, std::size_t len) {
    std::uint32_t v = 0;
    std::size_t ai = offset;
    for (std::size_t n = 0; n < len && ai < chars.size(); ++n, ++ai) {
        const char c = chars[ai];
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else {
            const std::size_t from = std::min(offset, chars.size());
            throw ::cls::IllegalArgumentException(std::string(chars.substr(from, len)));
        }
        v = (v << 4) | d;
    }
    return static_cast<std::int32_t>(v);
}

std::string UUID::bin_to_hex(std::int64_t value, int digits) {
    std::string out(static_cast<std::size_t>(digits), '0');
    auto u = static_cast<std::uint64_t>(value);
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = HEXCHARS[u & 0xF];
        u >>= 4;
    }
    return out;
}

UUID::UUID(std::string_view text) {
    time_low = hex_to_bin(text, 0, 8);
    time_mid = S(hex_to_bin(text, 9, 4)) & 0xFFFF;
    time_hi_and_version = S(hex_to_bin(text, 14, 4)) & 0xFFFF;
    clock_seq_hi_and_reserved = B(hex_to_bin(text, 19, 2));
    clock_seq_low = B(hex_to_bin(text, 21, 2));
    node.assign(6, 0);
    for (std::size_t i = 0; i < 6; ++i) node[i] = B(hex_to_bin(text, 24 + 2 * i, 2));
}

UUID::UUID(const rpc::uuid_t& u) : rpc::uuid_t(u) {
    if (node.size() != 6) node.resize(6, 0);
}

std::string UUID::toString() const {
    std::string s = bin_to_hex(static_cast<std::uint32_t>(time_low), 8) + '-' + bin_to_hex(time_mid, 4) + '-' +
                    bin_to_hex(time_hi_and_version, 4) + '-' + bin_to_hex(clock_seq_hi_and_reserved, 2) +
                    bin_to_hex(clock_seq_low, 2) + '-';
    for (std::size_t i = 0; i < 6; ++i) s += bin_to_hex(i < node.size() ? node[i] : 0, 2);
    return s;
}

}  // namespace rivorido::rpc
