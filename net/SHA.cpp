#include "net/SHA.hpp"

#include <bit>

#include "net/ByteArrayAccess.hpp"

namespace brivex::security {
namespace {

inline std::uint32_t choice(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
inline std::uint32_t parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
inline std::uint32_t majority(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (d & (b | c)); }

// Entry t of the message schedule, extended as the steps reach it: a separate extension
// loop gets vectorised by the compiler into loads that straddle its own recent stores.
inline std::uint32_t schedule(std::array<std::uint32_t, 80>& W, int t) {
    if (t >= 16) W[t] = std::rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
    return W[t];
}

}  // namespace

SHA::SHA() : DigestBase("SHA-1", 20, 64) { implReset(); }

// A copy shares nothing: the state is copied, the schedule is its own.
SHA::SHA(const SHA& other) : DigestBase(other), state(other.state) {}

SHA* SHA::doClone() const { return new SHA(*this); }

void SHA::implReset() { state = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u}; }

void SHA::implDigest(std::span<std::uint8_t> out, int ofs) {
    const std::uint64_t bits = static_cast<std::uint64_t>(bytesProcessed) << 3;
    const int index = static_cast<int>(bytesProcessed & 0x3f);
    const int padLen = index < 56 ? 56 - index : 120 - index;
    engineUpdate(padding(), 0, padLen);
    ByteArrayAccess::i2bBig4(static_cast<std::uint32_t>(bits >> 32), buffer, 56);
    ByteArrayAccess::i2bBig4(static_cast<std::uint32_t>(bits), buffer, 60);
    implCompress(buffer, 0);
    ByteArrayAccess::i2bBig(state, 0, out, ofs, 20);
}

void SHA::implCompress(std::span<const std::uint8_t> buf, int ofs) {
    ByteArrayAccess::b2iBig64(buf, ofs, W);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Five steps per pass with the roles of the variables rotated, so nothing is moved.
#define SHA_STEP(a, b, c, d, e, f, k, i)                    \
    e += std::rotl(a, 5) + (f) + (k) + schedule(W, i);      \
    b = std::rotl(b, 30);
#define SHA_FIVE(f, k, i)                                        \
    SHA_STEP(a, b, c, d, e, f(b, c, d), k, i)                    \
    SHA_STEP(e, a, b, c, d, f(a, b, c), k, i + 1)                \
    SHA_STEP(d, e, a, b, c, f(e, a, b), k, i + 2)                \
    SHA_STEP(c, d, e, a, b, f(d, e, a), k, i + 3)                \
    SHA_STEP(b, c, d, e, a, f(c, d, e), k, i + 4)
    for (int i = 0; i < 20; i += 5) { SHA_FIVE(choice, round1_kt, i) }
    for (int i = 20; i < 40; i += 5) { SHA_FIVE(parity, round2_kt, i) }
    for (int i = 40; i < 60; i += 5) { SHA_FIVE(majority, round3_kt, i) }
    for (int i = 60; i < 80; i += 5) { SHA_FIVE(parity, round4_kt, i) }
#undef SHA_FIVE
#undef SHA_STEP

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace brivex::security
