#include "rpc/ndr/UnicodeString.hpp"

#include <algorithm>

#include "platform/cls/Charset.hpp"

namespace rivorido::rpc {

UnicodeString::UnicodeString(std::string_view text, bool z) : zterm(z) {
    static const ::cls::Charset& utf16 = ::cls::Charset::forName("UTF-16LE");
    const std::vector<std::uint8_t> bytes = utf16.encode(text);
    std::vector<std::uint16_t> units(bytes.size() / 2 + (z ? 1 : 0), 0);
    for (std::size_t i = 0; i < bytes.size() / 2; ++i)
        units[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    length = maximum_length = static_cast<int>(units.size() * 2) & 0xFFFF;
    buffer = std::move(units);
}

std::string UnicodeString::toString() const {
    if (!buffer) return {};
    const long n = std::min<long>((length & 0xFFFF) / 2 - (zterm ? 1 : 0), static_cast<long>(buffer->size()));
    if (n <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n) * 2);
    for (long i = 0; i < n; ++i) {
        bytes[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>((*buffer)[static_cast<std::size_t>(i)] & 0xFF);
        bytes[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>((*buffer)[static_cast<std::size_t>(i)] >> 8);
    }
    static const ::cls::Charset& utf16 = ::cls::Charset::forName("UTF-16LE");
    return utf16.decode(bytes);
}

}  // namespace rivorido::rpc
