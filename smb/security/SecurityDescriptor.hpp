#pragma once
// A self-relative security descriptor as servers send it: the control flags and the entries of
// its DACL. Owner, group and SACL are not kept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "smb/security/ACE.hpp"

namespace rivorido {

class SecurityDescriptor {
public:
    // Above this count a DACL is refused.
    static constexpr std::uint32_t MAX_ACE_COUNT = 4096;

    SecurityDescriptor() = default;
    // Decodes at once; see decode.
    SecurityDescriptor(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length);

    // Control flags.
    std::uint16_t type = 0;
    // The DACL's entries; no value when the descriptor has no DACL.
    std::optional<std::vector<ACE>> aces;

    // Decodes the descriptor in bytes[offset, offset + length); every offset in it counts from
    // bytes[offset]. Returns the bytes consumed up to the end of the last entry. Data that does
    // not fit the range, or more than 4096 entries, fail with cls::io::IOException
    // "Invalid SecurityDescriptor"; on failure this object is left unchanged.
    std::size_t decode(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length);

    // "SecurityDescriptor:\n" and one line per entry, or "NULL" without a DACL.
    std::string toString() const;
};

}  // namespace rivorido
