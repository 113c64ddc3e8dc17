#pragma once
// One access control entry of a DACL: allow or deny, inheritance flags, access mask and the SID
// it names.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "smb/security/SID.hpp"

namespace rivorido {

class ACE {
public:
    static constexpr std::uint32_t FILE_READ_DATA = 0x00000001;
    static constexpr std::uint32_t FILE_WRITE_DATA = 0x00000002;
    static constexpr std::uint32_t FILE_APPEND_DATA = 0x00000004;
    static constexpr std::uint32_t FILE_READ_EA = 0x00000008;
    static constexpr std::uint32_t FILE_WRITE_EA = 0x00000010;
    static constexpr std::uint32_t FILE_EXECUTE = 0x00000020;
    static constexpr std::uint32_t FILE_DELETE = 0x00000040;
    static constexpr std::uint32_t FILE_READ_ATTRIBUTES = 0x00000080;
    static constexpr std::uint32_t FILE_WRITE_ATTRIBUTES = 0x00000100;
    static constexpr std::uint32_t DELETE = 0x00010000;
    static constexpr std::uint32_t READ_CONTROL = 0x00020000;
    static constexpr std::uint32_t WRITE_DAC = 0x00040000;
    static constexpr std::uint32_t WRITE_OWNER = 0x00080000;
    static constexpr std::uint32_t SYNCHRONIZE = 0x00100000;
    static constexpr std::uint32_t GENERIC_ALL = 0x10000000;
    static constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000;
    static constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
    static constexpr std::uint32_t GENERIC_READ = 0x80000000;

    static constexpr std::uint8_t FLAGS_OBJECT_INHERIT = 0x01;
    static constexpr std::uint8_t FLAGS_CONTAINER_INHERIT = 0x02;
    static constexpr std::uint8_t FLAGS_NO_PROPAGATE = 0x04;
    static constexpr std::uint8_t FLAGS_INHERIT_ONLY = 0x08;
    static constexpr std::uint8_t FLAGS_INHERITED = 0x10;

    ACE() = default;

    bool isAllow() const noexcept { return allow; }
    bool isInherited() const noexcept { return (flags & FLAGS_INHERITED) != 0; }
    std::uint8_t getFlags() const noexcept { return flags; }
    std::uint32_t getAccessMask() const noexcept { return access; }
    const SID& getSID() const noexcept { return sid; }
    SID& getSID() noexcept { return sid; }
    std::string getApplyToText() const;

    // Decodes the entry at bytes[offset]; returns the size the entry gives for itself. The
    // entry, and its SID inside it, must lie within bytes: otherwise cls::io::IOException
    // "Invalid SecurityDescriptor" (a SID of more than 100 sub-authorities keeps its own
    // failure). On failure this object is left unchanged.
    std::size_t decode(std::span<const std::uint8_t> bytes, std::size_t offset);

    // "Allow <sid, 25 wide> 0x<mask> Direct    <apply-to, 34 wide>".
    std::string toString() const;

private:
    bool allow = false;
    std::uint8_t flags = 0;
    std::uint32_t access = 0;
    SID sid = SID::EVERYONE;
};

}  // namespace rivorido
