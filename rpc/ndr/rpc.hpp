#pragma once
// The common interface types every DCE/RPC interface shares: the 16-byte UUID, the policy
// handle a server gives out, the counted UTF-16 string and the SID in its marshalled form.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "rpc/ndr/NdrObject.hpp"

namespace rivorido::rpc {

// Arrays and string buffers made while decoding are refused at or above this many elements.
inline constexpr std::uint32_t MAX_CREATED_CONFORMANCE = 0x10000;

// Throws NdrException "invalid array conformance" for a count that cannot be created.
void checkConformance(std::uint32_t count);

class rpc {
public:
    class uuid_t : public NdrObject {
    public:
        // Declared, so that the type counts as default-constructible inside this class already.
        uuid_t() {}

        std::int32_t time_low = 0;
        int time_mid = 0;             // 16 bits
        int time_hi_and_version = 0;  // 16 bits
        int clock_seq_hi_and_reserved = 0;
        int clock_seq_low = 0;
        // Six bytes once present; empty means none.
        std::vector<std::uint8_t> node;

        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class policy_handle : public NdrObject {
    public:
        std::int32_t type = 0;
        std::optional<uuid_t> uuid;

        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class unicode_string : public NdrObject {
    public:
        int length = 0;          // 16-bit, bytes
        int maximum_length = 0;  // 16-bit, bytes
        std::optional<std::vector<std::uint16_t>> buffer;

        // The fixed part (lengths and pointer) and the characters, for use inside structures.
        void encodeFixed(NdrBuffer& dst) const;
        void encodeDeferred(NdrBuffer& dst) const;
        // Returns whether the pointer was non-null.
        bool decodeFixed(NdrBuffer& src);
        void decodeDeferred(NdrBuffer& src);

        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class sid_t : public NdrObject {
    public:
        std::uint8_t revision = 0;
        std::uint8_t sub_authority_count = 0;
        std::array<std::uint8_t, 6> identifier_authority{};
        std::vector<std::uint32_t> sub_authority;

        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };
};

}  // namespace rivorido::rpc
