#pragma once
// The RC4 stream cipher that protects the exchanged NTLMSSP session key. An object is one
// running key stream: every update advances it. Not safe for concurrent use.
#include <array>
#include <cstdint>
#include <span>

namespace rivorido::util {

class RC4 {
public:
    // No key stream yet: init must come before update.
    RC4() = default;
    // init(key, 0, key.size()).
    explicit RC4(std::span<const std::uint8_t> key);

    // Key schedule over key[ki, ki + klen). cls::IllegalArgumentException for an empty key or a
    // range outside the array.
    void init(std::span<const std::uint8_t> key, int ki, int klen);

    // XORs src[soff, soff + slen) with the key stream into dst from doff. src and dst may be
    // the same bytes. cls::IndexOutOfBoundsException for a range outside its array (nothing is
    // written then); cls::IllegalStateException before init.
    void update(std::span<const std::uint8_t> src, int soff, int slen, std::span<std::uint8_t> dst, int doff);

private:
    std::array<std::uint8_t, 256> s{};
    int i = 0;
    int j = 0;
    bool keyed = false;
};

}  // namespace rivorido::util
