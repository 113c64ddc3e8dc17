#include "net/Hexdump.hpp"

#include <algorithm>

#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/System.hpp"

namespace rivorido::util {
namespace {

struct Constants {
    std::string spaceChars = std::string(48, ' ');
    std::string nl = cls::System::lineSeparator();
};

// Taken when the class is first used, so a line separator set before that is honoured.
const Constants& constants() {
    static const Constants c;
    return c;
}

void requireSize(int size) {
    if (size < 0) throw cls::IndexOutOfBoundsException("negative size " + std::to_string(size));
}

template <typename U>
std::string hexString(U val, int size) {
    requireSize(size);
    std::string out(static_cast<std::size_t>(size), '0');
    for (int i = size - 1; i >= 0 && val != 0; --i) {
        out[static_cast<std::size_t>(i)] = Hexdump::HEX_DIGITS[val & 0xF];
        val >>= 4;
    }
    return out;
}

}  // namespace

std::string Hexdump::hexString32(std::uint32_t val, int size) { return hexString(val, size); }
std::string Hexdump::hexString64(std::uint64_t val, int size) { return hexString(val, size); }

std::string Hexdump::toHexString(std::span<const std::uint8_t> src, int srcIndex, int size) {
    requireSize(size);
    if (size == 0) return {};
    const std::size_t bytes = (static_cast<std::size_t>(size) + 1) / 2;
    if (srcIndex < 0 || bytes > src.size() || static_cast<std::size_t>(srcIndex) > src.size() - bytes)
        throw cls::IndexOutOfBoundsException("range " + std::to_string(srcIndex) + "+" + std::to_string(bytes) +
                                             " outside length " + std::to_string(src.size()));
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        const std::uint8_t b = src[static_cast<std::size_t>(srcIndex) + static_cast<std::size_t>(i / 2)];
        out += HEX_DIGITS[(i % 2 == 0 ? b >> 4 : b) & 0xF];
    }
    return out;
}

void Hexdump::hexChars32(std::uint32_t val, std::span<char> dst, int dstIndex, int size) {
    requireSize(size);
    if (dstIndex < 0) throw cls::IndexOutOfBoundsException("negative index " + std::to_string(dstIndex));
    for (int i = size - 1; i >= 0; --i) {
        const std::int64_t pos = std::int64_t(dstIndex) + i;
        if (pos < static_cast<std::int64_t>(dst.size())) dst[static_cast<std::size_t>(pos)] = HEX_DIGITS[val & 0xF];
        val >>= 4;
    }
}

void Hexdump::hexChars64(std::uint64_t val, std::span<char> dst, int dstIndex, int size) {
    requireSize(size);
    if (dstIndex < 0 || static_cast<std::size_t>(size) > dst.size() ||
        static_cast<std::size_t>(dstIndex) > dst.size() - static_cast<std::size_t>(size))
        throw cls::IndexOutOfBoundsException("range " + std::to_string(dstIndex) + "+" + std::to_string(size) +
                                             " outside length " + std::to_string(dst.size()));
    for (int i = size - 1; i >= 0; --i) {
        dst[static_cast<std::size_t>(dstIndex + i)] = HEX_DIGITS[val & 0xF];
        val >>= 4;
    }
}

void Hexdump::hexdump(cls::io::PrintStream& ps, std::span<const std::uint8_t> src, int srcIndex, int length) {
    if (length < 0 || srcIndex < 0 || static_cast<std::size_t>(length) > src.size() ||
        static_cast<std::size_t>(srcIndex) > src.size() - static_cast<std::size_t>(length))
        throw cls::IndexOutOfBoundsException("range " + std::to_string(srcIndex) + "+" + std::to_string(length) +
                                             " outside length " + std::to_string(src.size()));
    if (length == 0) return;
    const Constants& k = constants();
    const std::size_t lines = (static_cast<std::size_t>(length) + 15) / 16;
    std::string out;
    // 74 characters a line; the text column may take two bytes per character in UTF-8.
    out.reserve(lines * (74 + 16 + k.nl.size()));
    const std::uint8_t* p = src.data() + srcIndex;
    char offset[5];
    for (std::size_t line = 0; line < lines; ++line) {
        const std::size_t first = line * 16;
        const std::size_t n = std::min<std::size_t>(16, static_cast<std::size_t>(length) - first);
        // The offset column keeps 5 digits; past 1 MiB it wraps.
        hexChars32(static_cast<std::uint32_t>(first), std::span<char>(offset), 0, 5);
        out.append(offset, 5);
        out += ':';
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = p[first + i];
            out += ' ';
            out += HEX_DIGITS[b >> 4];
            out += HEX_DIGITS[b & 0xF];
        }
        out.append(k.spaceChars, 0, (16 - n) * 3);
        out += "  |";
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = p[first + i];
            if (b < 0x20 || (b >= 0x7F && b <= 0x9F))
                out += '.';
            else
                cls::utf8::append(out, b);  // 0xA0..0xFF as their Latin-1 characters
        }
        out.append(16 - n, ' ');
        out += '|';
        out += k.nl;
    }
    ps.println(out);
}

}  // namespace rivorido::util
