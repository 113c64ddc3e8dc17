#include "smb/util/RC4.hpp"

#include <utility>

#include "platform/cls/Exceptions.hpp"

namespace rivorido::util {

RC4::RC4(std::span<const std::uint8_t> key) { init(key, 0, static_cast<int>(key.size())); }

void RC4::init(std::span<const std::uint8_t> key, int ki, int klen) {
    // An empty key would divide by zero; a range past the array would read outside it.
    if (klen < 1) throw cls::IllegalArgumentException("RC4 key must not be empty");
    if (ki < 0 || static_cast<std::int64_t>(ki) + klen > static_cast<std::int64_t>(key.size()))
        throw cls::IllegalArgumentException("RC4 key range outside the key array");
    for (int n = 0; n < 256; ++n) s[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(n);
    j = 0;
    for (int n = 0; n < 256; ++n) {
        j = (j + key[static_cast<std::size_t>(ki + n % klen)] + s[static_cast<std::size_t>(n)]) & 0xFF;
        std::swap(s[static_cast<std::size_t>(n)], s[static_cast<std::size_t>(j)]);
    }
    i = j = 0;
    keyed = true;
}

void RC4::update(std::span<const std::uint8_t> src, int soff, int slen, std::span<std::uint8_t> dst, int doff) {
    if (soff < 0 || slen < 0 || doff < 0 ||
        static_cast<std::int64_t>(soff) + slen > static_cast<std::int64_t>(src.size()) ||
        static_cast<std::int64_t>(doff) + slen > static_cast<std::int64_t>(dst.size()))
        throw cls::IndexOutOfBoundsException();
    if (!keyed) throw cls::IllegalStateException("RC4 key not set");
    auto x = static_cast<std::size_t>(i);
    auto y = static_cast<std::size_t>(j);
    const std::uint8_t* in = src.data() + soff;
    std::uint8_t* out = dst.data() + doff;
    for (int k = 0; k < slen; ++k) {
        x = (x + 1) & 0xFF;
        y = (y + s[x]) & 0xFF;
        std::swap(s[x], s[y]);
        out[k] = static_cast<std::uint8_t>(in[k] ^ s[(s[x] + s[y]) & 0xFF]);
    }
    i = static_cast<int>(x);
    j = static_cast<int>(y);
}

}  // namespace rivorido::util
