#pragma once
// MD4 (RFC 1320), the digest of the NT password hash. Used through MessageDigest's public
// operations; its length (16) is measured through a clone.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "net/MessageDigest.hpp"

namespace rivorido::util {

class MD4 final : public ::brivex::security::MessageDigest {
public:
    static constexpr int BLOCK_LENGTH = 64;

    MD4();

    std::unique_ptr<MD4> clone() const { return std::unique_ptr<MD4>(doClone()); }

    void engineReset() override;
    void engineUpdate(std::uint8_t b) override;
    // cls::IndexOutOfBoundsException, before anything is absorbed, for a negative offset or
    // length or a range past the end.
    void engineUpdate(std::span<const std::uint8_t> input, int offset, int len) override;
    std::vector<std::uint8_t> engineDigest() override;

protected:
    MD4* doClone() const override;

private:
    MD4(const MD4& other) = default;

    void transform(const std::uint8_t* block);

    std::array<std::uint32_t, 4> context{};
    std::int64_t count = 0;
    std::array<std::uint8_t, BLOCK_LENGTH> buffer{};
    std::array<std::uint32_t, 16> X{};
};

}  // namespace rivorido::util
