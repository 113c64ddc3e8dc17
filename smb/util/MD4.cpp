#include "smb/util/MD4.hpp"

#include <algorithm>
#include <cstring>

#include "platform/cls/Exceptions.hpp"

namespace rivorido::util {
namespace {

constexpr std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }

}  // namespace

MD4::MD4() : MessageDigest("MD4") { engineReset(); }

void MD4::engineReset() {
    context = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    count = 0;
    buffer.fill(0);
}

void MD4::engineUpdate(std::uint8_t b) {
    const auto i = static_cast<std::size_t>(count % BLOCK_LENGTH);
    ++count;
    buffer[i] = b;
    if (i == BLOCK_LENGTH - 1) transform(buffer.data());
}

void MD4::engineUpdate(std::span<const std::uint8_t> input, int offset, int len) {
    if (offset < 0 || len < 0 || static_cast<std::int64_t>(offset) + len > static_cast<std::int64_t>(input.size()))
        throw cls::IndexOutOfBoundsException();
    if (len == 0) return;
    const std::uint8_t* p = input.data() + offset;
    auto n = static_cast<std::size_t>(len);
    auto bufferNdx = static_cast<std::size_t>(count % BLOCK_LENGTH);
    count += len;

    if (bufferNdx != 0) {
        const std::size_t take = std::min(n, BLOCK_LENGTH - bufferNdx);
        std::memcpy(buffer.data() + bufferNdx, p, take);
        p += take;
        n -= take;
        bufferNdx += take;
        if (bufferNdx < BLOCK_LENGTH) return;
        transform(buffer.data());
    }
    // Whole blocks straight from the caller's bytes.
    for (; n >= BLOCK_LENGTH; n -= BLOCK_LENGTH, p += BLOCK_LENGTH) transform(p);
    if (n > 0) std::memcpy(buffer.data(), p, n);
}

std::vector<std::uint8_t> MD4::engineDigest() {
    const auto bufferNdx = static_cast<int>(count % BLOCK_LENGTH);
    const int padLen = bufferNdx < 56 ? 56 - bufferNdx : 120 - bufferNdx;

    std::array<std::uint8_t, 72> tail{};
    tail[0] = 0x80;
    const auto bits = static_cast<std::uint64_t>(count) << 3;
    for (int i = 0; i < 8; ++i) tail[static_cast<std::size_t>(padLen + i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    engineUpdate(tail, 0, padLen + 8);

    std::vector<std::uint8_t> result(16);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) result[i * 4 + j] = static_cast<std::uint8_t>(context[i] >> (8 * j));
    engineReset();
    return result;
}

MD4* MD4::doClone() const { return new MD4(*this); }

void MD4::transform(const std::uint8_t* block) {
    for (std::size_t i = 0; i < 16; ++i)
        X[i] = std::uint32_t{block[i * 4]} | (std::uint32_t{block[i * 4 + 1]} << 8) |
               (std::uint32_t{block[i * 4 + 2]} << 16) | (std::uint32_t{block[i * 4 + 3]} << 24);

    std::uint32_t a = context[0], b = context[1], c = context[2], d = context[3];

    auto r1 = [&](std::uint32_t& w, std::uint32_t x, std::uint32_t y, std::uint32_t z, int k, int s) {
        w = rotl(w + F(x, y, z) + X[static_cast<std::size_t>(k)], s);
    };
    auto r2 = [&](std::uint32_t& w, std::uint32_t x, std::uint32_t y, std::uint32_t z, int k, int s) {
        w = rotl(w + G(x, y, z) + X[static_cast<std::size_t>(k)] + 0x5A827999u, s);
    };
    auto r3 = [&](std::uint32_t& w, std::uint32_t x, std::uint32_t y, std::uint32_t z, int k, int s) {
        w = rotl(w + H(x, y, z) + X[static_cast<std::size_t>(k)] + 0x6ED9EBA1u, s);
    };

    for (int k = 0; k < 16; k += 4) {
        r1(a, b, c, d, k, 3);
        r1(d, a, b, c, k + 1, 7);
        r1(c, d, a, b, k + 2, 11);
        r1(b, c, d, a, k + 3, 19);
    }
    for (int k = 0; k < 4; ++k) {
        r2(a, b, c, d, k, 3);
        r2(d, a, b, c, k + 4, 5);
        r2(c, d, a, b, k + 8, 9);
        r2(b, c, d, a, k + 12, 13);
    }
    static constexpr int kOrder3[4] = {0, 2, 1, 3};
    for (const int k : kOrder3) {
        r3(a, b, c, d, k, 3);
        r3(d, a, b, c, k + 8, 9);
        r3(c, d, a, b, k + 4, 11);
        r3(b, c, d, a, k + 12, 15);
    }

    context[0] += a;
    context[1] += b;
    context[2] += c;
    context[3] += d;
}

}  // namespace rivorido::util
