#pragma once
// Hexadecimal forms of numbers and byte ranges, and the classic 16-bytes-a-line dump.
#include <concepts>
#include <cstdint>
#include <span>
#include <string>

namespace cls::io {
class PrintStream;
}

namespace rivorido::util {

class Hexdump {
public:
    static constexpr char HEX_DIGITS[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                            '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

    // `size` digits of `val`, the last one its lowest 4 bits; higher digits are dropped,
    // missing ones are 0. Types of up to 32 bits are taken as their 32-bit pattern (so -1 never
    // shows more than eight F), wider ones as 64 bits.
    template <std::integral T>
    static std::string toHexString(T val, int size) {
        if constexpr (sizeof(T) <= 4)
            return hexString32(static_cast<std::uint32_t>(val), size);
        else
            return hexString64(static_cast<std::uint64_t>(val), size);
    }
    // `size` digits (nibbles) of the bytes from src[srcIndex] on, high nibble first.
    static std::string toHexString(std::span<const std::uint8_t> src, int srcIndex, int size);

    // The digits of toHexString(val, size) into dst from dstIndex. For the 32-bit form,
    // positions at or past the end of dst are skipped; the 64-bit form requires the room.
    template <std::integral T>
    static void toHexChars(T val, std::span<char> dst, int dstIndex, int size) {
        if constexpr (sizeof(T) <= 4)
            hexChars32(static_cast<std::uint32_t>(val), dst, dstIndex, size);
        else
            hexChars64(static_cast<std::uint64_t>(val), dst, dstIndex, size);
    }

    // `length` bytes from src[srcIndex] as lines of offset, 16 byte columns and a text column,
    // written with one println (so an empty line follows). Nothing for length 0.
    static void hexdump(cls::io::PrintStream& ps, std::span<const std::uint8_t> src, int srcIndex, int length);

private:
    static std::string hexString32(std::uint32_t val, int size);
    static std::string hexString64(std::uint64_t val, int size);
    static void hexChars32(std::uint32_t val, std::span<char> dst, int dstIndex, int size);
    static void hexChars64(std::uint64_t val, std::span<char> dst, int dstIndex, int size);
};

}  // namespace rivorido::util
