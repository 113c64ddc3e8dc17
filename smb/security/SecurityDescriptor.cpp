#include "smb/security/SecurityDescriptor.hpp"

#include <utility>

#include "platform/cls/IOExceptions.hpp"

namespace rivorido {

namespace {

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kAclHeaderSize = 8;

[[noreturn]] void invalid() { throw cls::io::IOException("Invalid SecurityDescriptor"); }

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

SecurityDescriptor::SecurityDescriptor(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length) {
    decode(bytes, offset, length);
}

std::size_t SecurityDescriptor::decode(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length) {
    if (offset > bytes.size() || length > bytes.size() - offset || length < kHeaderSize)
        invalid();
    // From here on nothing outside the given range is looked at.
    std::span<const std::uint8_t> sd = bytes.subspan(offset, length);

    std::uint16_t control = static_cast<std::uint16_t>(sd[2] | sd[3] << 8);
    std::uint32_t daclOffset = le32(sd, 16);
    if (daclOffset == 0) {
        type = control;
        aces.reset();
        return kHeaderSize;
    }
    if (daclOffset > sd.size() || sd.size() - daclOffset < kAclHeaderSize)
        invalid();
    std::uint32_t count = le32(sd, daclOffset + 4);
    if (count > MAX_ACE_COUNT)
        invalid();

    std::vector<ACE> decoded(count);
    std::size_t pos = daclOffset + kAclHeaderSize;
    for (ACE& ace : decoded)
        pos += ace.decode(sd, pos);  // each entry stays inside sd, so pos never passes its end

    type = control;
    aces = std::move(decoded);
    return pos;
}

std::string SecurityDescriptor::toString() const {
    std::string out = "SecurityDescriptor:\n";
    if (!aces)
        return out + "NULL";
    for (const ACE& ace : *aces)
        out += ace.toString() + "\n";
    return out;
}

}  // namespace rivorido
