/*
 * Turns bytes into padded Base64 text and back, three bytes to four characters at a time. Encoding
 * indexes the alphabet directly, while decoding looks characters up in a reverse table built from
 * that same alphabet at compile time, so both directions follow one definition.
 */
#include "net/Base64.hpp"

#include <array>

namespace rivorido::util {
namespace {

// Position of each byte in the alphabet; -1 for every other byte (padding included).
constexpr std::array<int, 256> kPositions = [] {
    std::array<int, 256> t{};
    // Zero is the position of 'A', so bytes outside the alphabet need a different marker.
    t.fill(-1);
    for (std::size_t i = 0; i < Base64::ALPHABET.size(); ++i) t[static_cast<unsigned char>(Base64::ALPHABET[i])] = int(i);
    return t;
}();

}  // namespace

std::string Base64::encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        out += ALPHABET[b0 >> 2];
        out += ALPHABET[((b0 << 4) & 0x3F) | (b1 >> 4)];
        out += ALPHABET[((b1 << 2) & 0x3F) | (b2 >> 6)];
        out += ALPHABET[b2 & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    // A single byte 0x41 gives positions 16 and 16, hence "QQ==".
    if (rest == 1) {
        const unsigned b0 = bytes[i];
        out += ALPHABET[b0 >> 2];
        out += ALPHABET[(b0 & 3) << 4];
        out += "==";
    } else if (rest == 2) {
        const unsigned b0 = bytes[i], b1 = bytes[i + 1];
        out += ALPHABET[b0 >> 2];
        out += ALPHABET[((b0 << 4) & 0x3F) | (b1 >> 4)];
        out += ALPHABET[(b1 & 0xF) << 2];
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> Base64::decode(std::string_view text) {
    if (text.empty()) return {};
    const std::size_t len = text.size();
    std::size_t pad = 0;
    if (len >= 2 && text[len - 2] == '=')
        pad = 2;
    else if (text[len - 1] == '=')
        pad = 1;
    const std::size_t whole = len * 3 / 4;
    // For "QQ==" whole is 3 and pad is 2, leaving one byte; the comparison stops a text such as
    // "=" from wrapping below zero.
    std::vector<std::uint8_t> out(whole > pad ? whole - pad : 0);
    // Unsigned arithmetic: a position of -1 gives the same low bits as in two's complement.
    auto at = [&](std::size_t k) -> std::uint32_t {
        return static_cast<std::uint32_t>(k < len ? kPositions[static_cast<unsigned char>(text[k])] : -1);
    };
    std::size_t o = 0;
    for (std::size_t i = 0; i < len && o < out.size(); i += 4) {
        const std::uint32_t c0 = at(i), c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
        const std::uint32_t group[3] = {(c0 << 2) | (c1 >> 4), (c1 << 4) | (c2 >> 2), (c2 << 6) | c3};
        // The narrowing cast drops the bits shifted above the low eight, and the size test
        // discards bytes that come from padding.
        for (std::uint32_t v : group)
            if (o < out.size()) out[o++] = static_cast<std::uint8_t>(v);
    }
    return out;
}

}  // namespace rivorido::util
