#include "smb/security/ACE.hpp"

#include "net/Hexdump.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace rivorido {

namespace {

constexpr std::size_t kHeaderSize = 8;

std::string padded(std::string s, std::size_t width) {
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

[[noreturn]] void invalid() { throw cls::io::IOException("Invalid SecurityDescriptor"); }

}  // namespace

std::string ACE::getApplyToText() const {
    switch (flags & (FLAGS_OBJECT_INHERIT | FLAGS_CONTAINER_INHERIT | FLAGS_INHERIT_ONLY)) {
    case 0x00: return "This folder only";
    case 0x01: return "This folder and files";
    case 0x02: return "This folder and subfolders";
    case 0x03: return "This folder, subfolders and files";
    case 0x09: return "Files only";
    case 0x0A: return "Subfolders only";
    case 0x0B: return "Subfolders and files only";
    default: return "Invalid";
    }
}

std::size_t ACE::decode(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < kHeaderSize)
        invalid();
    std::size_t size = static_cast<std::size_t>(bytes[offset + 2]) | static_cast<std::size_t>(bytes[offset + 3]) << 8;
    if (size < kHeaderSize || size > bytes.size() - offset)
        invalid();
    // The SID has to fit inside the entry's own size, not merely inside the buffer.
    std::span<const std::uint8_t> entry = bytes.subspan(offset, size);
    SID decoded = [&] {
        try {
            return SID(entry, kHeaderSize);
        } catch (const cls::IndexOutOfBoundsException&) {
            invalid();
        }
    }();
    allow = entry[0] == 0;
    flags = entry[1];
    access = static_cast<std::uint32_t>(entry[4]) | static_cast<std::uint32_t>(entry[5]) << 8 |
             static_cast<std::uint32_t>(entry[6]) << 16 | static_cast<std::uint32_t>(entry[7]) << 24;
    sid = std::move(decoded);
    return size;
}

std::string ACE::toString() const {
    std::string out = allow ? "Allow " : "Deny  ";
    out += padded(sid.toDisplayString(), 25);
    out += " 0x" + util::Hexdump::toHexString(access, 8) + " ";
    out += isInherited() ? "Inherited " : "Direct    ";
    out += padded(getApplyToText(), 34);
    return out;
}

}  // namespace rivorido
