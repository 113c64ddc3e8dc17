#include "core/Base64Lines.hpp"

#include <array>

namespace bh {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 64;

constexpr std::array<int, 256> makeReverse() {
    std::array<int, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<int, 256> kReverse = makeReverse();

}  // namespace

std::string base64EncodeLines(std::span<const std::uint8_t> bytes) {
    std::string plain;
    plain.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        plain += kAlphabet[(v >> 18) & 63];
        plain += kAlphabet[(v >> 12) & 63];
        plain += kAlphabet[(v >> 6) & 63];
        plain += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        plain += kAlphabet[(v >> 18) & 63];
        plain += kAlphabet[(v >> 12) & 63];
        plain += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        plain += '=';
    }

    std::string out;
    out.reserve(plain.size() + plain.size() / kLineLength * 2);
    for (std::size_t pos = 0; pos < plain.size(); pos += kLineLength) {
        if (pos > 0) out += "\r\n";
        out.append(plain, pos, kLineLength);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64DecodeIgnoringUnknown(std::string_view text) {
    std::vector<int> sextets;
    sextets.reserve(text.size());
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = kReverse[static_cast<unsigned char>(c)];
        if (v < 0) continue;
        if (padding > 0) return std::nullopt;  // data after padding
        sextets.push_back(v);
    }
    const std::size_t total = sextets.size() + padding;
    if (padding > 2 || total % 4 != 0) return std::nullopt;
    if (padding > 0 && sextets.size() % 4 + padding != 4) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(sextets.size() / 4 * 3 + 2);
    std::size_t i = 0;
    for (; i + 4 <= sextets.size(); i += 4) {
        const std::uint32_t v = (std::uint32_t(sextets[i]) << 18) | (std::uint32_t(sextets[i + 1]) << 12) |
                                (std::uint32_t(sextets[i + 2]) << 6) | std::uint32_t(sextets[i + 3]);
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    const std::size_t rest = sextets.size() - i;  // 0, 2 or 3 here
    if (rest >= 2) {
        std::uint32_t v = (std::uint32_t(sextets[i]) << 18) | (std::uint32_t(sextets[i + 1]) << 12);
        if (rest == 3) v |= std::uint32_t(sextets[i + 2]) << 6;
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (rest == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
}

}  // namespace bh
