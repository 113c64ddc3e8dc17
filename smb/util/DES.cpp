#include "smb/util/DES.hpp"

#include <cstdio>

#include "platform/cls/Exceptions.hpp"

namespace rivorido::util {
namespace {

using Word = std::uint32_t;

constexpr std::uint8_t bytebit[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

constexpr Word bigbyte[24] = {
    0x800000, 0x400000, 0x200000, 0x100000, 0x080000, 0x040000, 0x020000, 0x010000,
    0x008000, 0x004000, 0x002000, 0x001000, 0x000800, 0x000400, 0x000200, 0x000100,
    0x000080, 0x000040, 0x000020, 0x000010, 0x000008, 0x000004, 0x000002, 0x000001,
};

// Permuted choice 1, as bit indexes from 0 (the standard numbers its bits from 1).
constexpr std::uint8_t pc1[56] = {
    56, 48, 40, 32, 24, 16, 8,  0, 57, 49, 41, 33, 25, 17, 9,  1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35,
    62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 60, 52, 44, 36, 28, 20, 12, 4, 27, 19, 11, 3,
};

// Running totals of the left rotations 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1.
constexpr std::uint8_t totrot[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

// Permuted choice 2, from 0.
constexpr std::uint8_t pc2[48] = {
    13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,  25, 7,  15, 6,  26, 19, 12, 1,
    40, 51, 30, 36, 46, 54, 29, 39, 50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31,
};

constexpr std::uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// The round function's permutation P, bits numbered from 1 as in the standard.
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr bool rowsArePermutations() {
    for (const auto& box : kSBoxes)
        for (const auto& row : box) {
            unsigned seen = 0;
            for (const std::uint8_t v : row) seen |= 1u << v;
            if (seen != 0xFFFFu) return false;
        }
    return true;
}
static_assert(rowsArePermutations());

using SpTable = std::array<std::array<Word, 64>, 8>;

// SP[n][x]: S-box n+1 on the 6 input bits x (first bit highest), passed through P and rotated
// left by one, the form in which the rounds keep both halves.
constexpr SpTable makeSp() {
    SpTable sp{};
    for (int n = 0; n < 8; ++n)
        for (int x = 0; x < 64; ++x) {
            const int row = ((x >> 4) & 2) | (x & 1);
            const int col = (x >> 1) & 0xF;
            const Word s = Word{kSBoxes[n][row][col]} << (4 * (7 - n));
            Word p = 0;
            for (int i = 0; i < 32; ++i)
                if (s & (Word{1} << (32 - kP[i]))) p |= Word{1} << (31 - i);
            sp[n][x] = (p << 1) | (p >> 31);
        }
    return sp;
}
constexpr SpTable SP = makeSp();
static_assert(SP[0][0] == 0x01010400u);

void desFunc(std::array<std::int32_t, 2>& block, const std::array<Word, 32>& keys) {
    Word leftt = static_cast<Word>(block[0]);
    Word right = static_cast<Word>(block[1]);
    Word work;

    // Initial permutation.
    work = ((leftt >> 4) ^ right) & 0x0f0f0f0fu;
    right ^= work;
    leftt ^= work << 4;
    work = ((leftt >> 16) ^ right) & 0x0000ffffu;
    right ^= work;
    leftt ^= work << 16;
    work = ((right >> 2) ^ leftt) & 0x33333333u;
    leftt ^= work;
    right ^= work << 2;
    work = ((right >> 8) ^ leftt) & 0x00ff00ffu;
    leftt ^= work;
    right ^= work << 8;
    right = (right << 1) | (right >> 31);
    work = (leftt ^ right) & 0xaaaaaaaau;
    leftt ^= work;
    right ^= work;
    leftt = (leftt << 1) | (leftt >> 31);

    auto f = [&](Word half, std::size_t k) {
        Word w = ((half << 28) | (half >> 4)) ^ keys[k];
        Word fval = SP[6][w & 0x3f] | SP[4][(w >> 8) & 0x3f] | SP[2][(w >> 16) & 0x3f] | SP[0][(w >> 24) & 0x3f];
        w = half ^ keys[k + 1];
        fval |= SP[7][w & 0x3f] | SP[5][(w >> 8) & 0x3f] | SP[3][(w >> 16) & 0x3f] | SP[1][(w >> 24) & 0x3f];
        return fval;
    };
    for (std::size_t k = 0; k < 32; k += 4) {
        leftt ^= f(right, k);
        right ^= f(leftt, k + 2);
    }

    // Final permutation.
    right = (right << 31) | (right >> 1);
    work = (leftt ^ right) & 0xaaaaaaaau;
    leftt ^= work;
    right ^= work;
    leftt = (leftt << 31) | (leftt >> 1);
    work = ((leftt >> 8) ^ right) & 0x00ff00ffu;
    right ^= work;
    leftt ^= work << 8;
    work = ((leftt >> 2) ^ right) & 0x33333333u;
    right ^= work;
    leftt ^= work << 2;
    work = ((right >> 16) ^ leftt) & 0x0000ffffu;
    leftt ^= work;
    right ^= work << 16;
    work = ((right >> 4) ^ leftt) & 0x0f0f0f0fu;
    leftt ^= work;
    right ^= work << 4;
    block[0] = static_cast<std::int32_t>(right);
    block[1] = static_cast<std::int32_t>(leftt);
}

void checkRange(std::size_t size, int off, int len) {
    if (off < 0 || len < 0 || static_cast<std::int64_t>(off) + len > static_cast<std::int64_t>(size))
        throw cls::IndexOutOfBoundsException();
}

}  // namespace

DES::DES(std::span<const std::uint8_t> key) {
    if (key.size() == 7) {
        std::array<std::uint8_t, 8> key8{};
        makeSMBKey(key, key8);
        setKey(key8);
    } else {
        setKey(key);
    }
}

void DES::setKey(std::span<const std::uint8_t> key8) {
    if (key8.size() < 8) throw cls::IllegalArgumentException("DES key must have 7 or at least 8 bytes");
    deskey(key8, true, encryptKeys);
    deskey(key8, false, decryptKeys);
    keyed = true;
}

void DES::makeSMBKey(std::span<const std::uint8_t> key7, std::span<std::uint8_t> key8) {
    if (key7.size() < 7 || key8.size() < 8)
        throw cls::IllegalArgumentException("SMB key needs 7 bytes in and room for 8 out");
    key8[0] = static_cast<std::uint8_t>(key7[0] & 0xFE);
    for (int i = 1; i < 7; ++i) key8[i] = static_cast<std::uint8_t>(((key7[i - 1] << (8 - i)) | (key7[i] >> i)) & 0xFE);
    key8[7] = static_cast<std::uint8_t>(key7[6] << 1);
}

void DES::deskey(std::span<const std::uint8_t> keyBlock, bool encrypting, Schedule& koh) {
    std::array<std::uint8_t, 56> pc1m{};
    std::array<std::uint8_t, 56> pcr{};
    std::array<Word, 32> kn{};

    for (int j = 0; j < 56; ++j) {
        const int l = pc1[j];
        pc1m[j] = (keyBlock[static_cast<std::size_t>(l >> 3)] & bytebit[l & 7]) != 0 ? 1 : 0;
    }
    for (int i = 0; i < 16; ++i) {
        // Decryption takes the round keys in reverse order.
        const int m = encrypting ? i << 1 : (15 - i) << 1;
        const int n = m + 1;
        kn[m] = kn[n] = 0;
        for (int j = 0; j < 28; ++j) {
            const int l = j + totrot[i];
            pcr[j] = l < 28 ? pc1m[l] : pc1m[l - 28];
        }
        for (int j = 28; j < 56; ++j) {
            const int l = j + totrot[i];
            pcr[j] = l < 56 ? pc1m[l] : pc1m[l - 28];
        }
        for (int j = 0; j < 24; ++j) {
            if (pcr[pc2[j]] != 0) kn[m] |= bigbyte[j];
            if (pcr[pc2[j + 24]] != 0) kn[n] |= bigbyte[j];
        }
    }
    // Each round key as two words whose 6-bit groups line up with the S-box inputs.
    for (std::size_t i = 0; i < 32; i += 2) {
        const Word raw0 = kn[i];
        const Word raw1 = kn[i + 1];
        koh[i] = ((raw0 & 0x00fc0000u) << 6) | ((raw0 & 0x00000fc0u) << 10) | ((raw1 & 0x00fc0000u) >> 10) |
                 ((raw1 & 0x00000fc0u) >> 6);
        koh[i + 1] = ((raw0 & 0x0003f000u) << 12) | ((raw0 & 0x0000003fu) << 16) | ((raw1 & 0x0003f000u) >> 4) |
                     (raw1 & 0x0000003fu);
    }
}

void DES::des(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const Schedule& keys) {
    if (in.size() < 8 || out.size() < 8) throw cls::IllegalArgumentException("DES block must have 8 bytes");
    if (!keyed) throw cls::IllegalStateException("DES key not set");
    squashBytesToInts(in, 0, tempInts, 0, 2);
    desFunc(tempInts, keys);
    spreadIntsToBytes(tempInts, 0, out, 0, 2);
}

void DES::encrypt(std::span<const std::uint8_t> clearText, std::span<std::uint8_t> cipherText) {
    des(clearText, cipherText, encryptKeys);
}

void DES::decrypt(std::span<const std::uint8_t> cipherText, std::span<std::uint8_t> clearText) {
    des(cipherText, clearText, decryptKeys);
}

std::optional<std::vector<std::uint8_t>> DES::wholeArray(std::span<const std::uint8_t> data, const Schedule& keys) {
    if (data.size() % 8 != 0) {
        std::fputs("Array must be a multiple of 8\n", stdout);
        std::fflush(stdout);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(data.size());
    for (std::size_t i = 0; i < data.size(); i += 8)
        des(data.subspan(i, 8), std::span<std::uint8_t>(out).subspan(i, 8), keys);
    return out;
}

std::optional<std::vector<std::uint8_t>> DES::encrypt(std::span<const std::uint8_t> data) {
    return wholeArray(data, encryptKeys);
}

std::optional<std::vector<std::uint8_t>> DES::decrypt(std::span<const std::uint8_t> data) {
    return wholeArray(data, decryptKeys);
}

void DES::squashBytesToInts(std::span<const std::uint8_t> inBytes, int inOff, std::span<std::int32_t> outInts,
                            int outOff, int intLen) {
    checkRange(outInts.size(), outOff, intLen);
    if (intLen > 0) checkRange(inBytes.size(), inOff, intLen * 4);
    for (int i = 0; i < intLen; ++i) {
        const auto b = inBytes.subspan(static_cast<std::size_t>(inOff + i * 4), 4);
        outInts[static_cast<std::size_t>(outOff + i)] =
            static_cast<std::int32_t>((Word{b[0]} << 24) | (Word{b[1]} << 16) | (Word{b[2]} << 8) | Word{b[3]});
    }
}

void DES::spreadIntsToBytes(std::span<const std::int32_t> inInts, int inOff, std::span<std::uint8_t> outBytes,
                            int outOff, int intLen) {
    checkRange(inInts.size(), inOff, intLen);
    if (intLen > 0) checkRange(outBytes.size(), outOff, intLen * 4);
    for (int i = 0; i < intLen; ++i) {
        const auto w = static_cast<Word>(inInts[static_cast<std::size_t>(inOff + i)]);
        auto b = outBytes.subspan(static_cast<std::size_t>(outOff + i * 4), 4);
        b[0] = static_cast<std::uint8_t>(w >> 24);
        b[1] = static_cast<std::uint8_t>(w >> 16);
        b[2] = static_cast<std::uint8_t>(w >> 8);
        b[3] = static_cast<std::uint8_t>(w);
    }
}

}  // namespace rivorido::util
