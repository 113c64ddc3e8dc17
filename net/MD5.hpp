#pragma once
// MD5 (RFC 1321).
#include <array>
#include <cstdint>

#include "net/DigestBase.hpp"

namespace brivex::security {

class MD5 final : public DigestBase {
public:
    MD5();

    std::unique_ptr<MD5> clone() const { return std::unique_ptr<MD5>(doClone()); }

protected:
    void implCompress(std::span<const std::uint8_t> b, int ofs) override;
    void implDigest(std::span<std::uint8_t> out, int ofs) override;
    void implReset() override;
    MD5* doClone() const override;

private:
    MD5(const MD5& other);

    static constexpr int S11 = 7, S12 = 12, S13 = 17, S14 = 22;
    static constexpr int S21 = 5, S22 = 9, S23 = 14, S24 = 20;
    static constexpr int S31 = 4, S32 = 11, S33 = 16, S34 = 23;
    static constexpr int S41 = 6, S42 = 10, S43 = 15, S44 = 21;

    std::array<std::uint32_t, 4> state{};
    std::array<std::uint32_t, 16> x{};
};

}  // namespace brivex::security
