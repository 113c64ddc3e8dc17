#pragma once
// Single-block DES (FIPS 46-3) with the SMB rule that widens 7 key bytes into a DES key. Only
// ECB over whole blocks: the LM and NTLM responses need nothing else.
//
// Not safe for concurrent use; each computation makes its own object.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rivorido::util {

class DES {
public:
    // No key yet: setKey must come before any block is processed.
    DES() = default;
    // A key of exactly 7 bytes is widened with makeSMBKey; otherwise its first 8 bytes are the
    // DES key. cls::IllegalArgumentException for any other length (0-6).
    explicit DES(std::span<const std::uint8_t> key);

    // The first 8 bytes of key8 (parity bits ignored). cls::IllegalArgumentException when it
    // has fewer than 8.
    void setKey(std::span<const std::uint8_t> key8);

    // The 56 bits of key7, 7 per byte, each shifted left by one (parity bits clear).
    // cls::IllegalArgumentException when key7 has fewer than 7 bytes or key8 fewer than 8.
    static void makeSMBKey(std::span<const std::uint8_t> key7, std::span<std::uint8_t> key8);

    // The first 8 bytes of the input into the first 8 bytes of the output. Input and output
    // may be the same bytes. cls::IllegalArgumentException for fewer than 8 bytes on either
    // side; cls::IllegalStateException without a key.
    void encrypt(std::span<const std::uint8_t> clearText, std::span<std::uint8_t> cipherText);
    void decrypt(std::span<const std::uint8_t> cipherText, std::span<std::uint8_t> clearText);

    // Block by block, no chaining, no padding. A length that is not a multiple of 8 prints
    // "Array must be a multiple of 8" on the standard output and gives no result.
    std::optional<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> data);
    std::optional<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> data);

    // intLen big-endian 32-bit words from 4 bytes each, and back.
    // cls::IndexOutOfBoundsException when a range lies outside its array.
    static void squashBytesToInts(std::span<const std::uint8_t> inBytes, int inOff, std::span<std::int32_t> outInts,
                                  int outOff, int intLen);
    static void spreadIntsToBytes(std::span<const std::int32_t> inInts, int inOff, std::span<std::uint8_t> outBytes,
                                  int outOff, int intLen);

private:
    using Schedule = std::array<std::uint32_t, 32>;

    static void deskey(std::span<const std::uint8_t> keyBlock, bool encrypting, Schedule& koh);
    void des(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const Schedule& keys);
    std::optional<std::vector<std::uint8_t>> wholeArray(std::span<const std::uint8_t> data, const Schedule& keys);

    Schedule encryptKeys{};
    Schedule decryptKeys{};
    std::array<std::int32_t, 2> tempInts{};
    bool keyed = false;
};

}  // namespace rivorido::util
