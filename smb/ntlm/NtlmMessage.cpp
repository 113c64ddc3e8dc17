#include "smb/ntlm/NtlmMessage.hpp"

#include <algorithm>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/Encdec.hpp"
#include "net/Hexdump.hpp"
#include "net/InetAddress.hpp"
#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "smb/conn/ThreadDictionary.hpp"
#include "smb/ntlm/NtlmText.hpp"

namespace rivorido::ntlm {

std::int32_t NtlmMessage::getFlags() const {
    const auto os = ThreadDictionary::getIntValue(SERVER_OS_TYPE_KEY);
    if (os && *os == SIGNING_SERVER_OS_TYPE) return flags | NTLMSSP_NEGOTIATE_SIGN;
    return flags;
}

void NtlmMessage::setFlag(std::int32_t flag, bool on) {
    const std::int32_t f = getFlags();
    flags = on ? (f | flag) : (f & ~flag);
}

std::int32_t NtlmMessage::readULong(CBytes src, int index) { return util::Encdec::dec_uint32le(src, index); }

int NtlmMessage::readUShort(CBytes src, int index) {
    return static_cast<std::uint16_t>(util::Encdec::dec_uint16le(src, index));
}

void NtlmMessage::writeULong(std::span<std::uint8_t> dest, int offset, std::int32_t value) {
    util::Encdec::enc_uint32le(static_cast<std::uint32_t>(value), dest, offset);
}

void NtlmMessage::writeUShort(std::span<std::uint8_t> dest, int offset, int value) {
    util::Encdec::enc_uint16le(value, dest, offset);
}

NtlmMessage::Bytes NtlmMessage::readSecurityBuffer(CBytes src, int offset) {
    if (offset < 0 || static_cast<std::size_t>(offset) + 8 > src.size())
        throw ::cls::IndexOutOfBoundsException("security buffer header at " + std::to_string(offset) +
                                               " outside a message of " + std::to_string(src.size()) + " bytes");
    const auto length = static_cast<std::size_t>(readUShort(src, offset));
    const auto dataOffset = static_cast<std::size_t>(static_cast<std::uint32_t>(readULong(src, offset + 4)));
    if (dataOffset > src.size() || length > src.size() - dataOffset)
        throw ::cls::IndexOutOfBoundsException("security buffer of " + std::to_string(length) + " bytes at " +
                                               std::to_string(dataOffset) + " outside a message of " +
                                               std::to_string(src.size()) + " bytes");
    const auto first = src.begin() + static_cast<std::ptrdiff_t>(dataOffset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
}

void NtlmMessage::writeSecurityBuffer(std::span<std::uint8_t> dest, int offset, int bodyOffset,
                                      std::optional<CBytes> data) {
    if (!data || data->empty()) {
        if (offset < 0 || static_cast<std::size_t>(offset) + 8 > dest.size())
            throw ::cls::IndexOutOfBoundsException("security buffer header outside the message");
        std::fill_n(dest.begin() + offset, 8, std::uint8_t{0});
        return;
    }
    if (data->size() > 0xFFFF) throw ::cls::IllegalArgumentException("security buffer data longer than 65535 bytes");
    if (bodyOffset < 0 || static_cast<std::size_t>(bodyOffset) + data->size() > dest.size())
        throw ::cls::IndexOutOfBoundsException("security buffer data outside the message");
    const int length = static_cast<int>(data->size());
    writeUShort(dest, offset, length);
    writeUShort(dest, offset + 2, length);
    writeULong(dest, offset + 4, bodyOffset);
    std::copy(data->begin(), data->end(), dest.begin() + bodyOffset);
}

const std::string& NtlmMessage::getOEMEncoding() {
    static const std::string enc = Config::DEFAULT_OEM_ENCODING();
    return enc;
}

std::int32_t NtlmMessage::defaultFlags() {
    static const std::int32_t f = NTLMSSP_NEGOTIATE_NTLM | (Config::getBoolean(config::SMB_CLIENT_USE_UNICODE,
                                                                               config::NTLMSSP_USE_UNICODE_DEFAULT)
                                                                ? NTLMSSP_NEGOTIATE_UNICODE
                                                                : NTLMSSP_NEGOTIATE_OEM);
    return f;
}

const std::optional<std::string>& NtlmMessage::defaultDomain() {
    static const std::optional<std::string> d = Config::getProperty(config::SMB_CLIENT_DOMAIN);
    return d;
}

const std::optional<std::string>& NtlmMessage::localHostName() {
    static const std::optional<std::string> name = []() -> std::optional<std::string> {
        const std::string host = brivex::net::InetAddress::getLocalHostName();
        if (host.empty()) return std::nullopt;
        // A NetBIOS name holds at most 15 characters.
        std::string cut;
        std::size_t count = 0;
        for (std::size_t pos = 0; pos < host.size() && count < 15; ++count)
            ::cls::utf8::append(cut, ::cls::utf8::next(host, pos));
        return toUpperCase(cut);
    }();
    return name;
}

NtlmMessage::Bytes NtlmMessage::oemBytes(std::string_view text) {
    try {
        return ::cls::getBytes(text, getOEMEncoding());
    } catch (const ::cls::io::UnsupportedEncodingException& e) {
        throw ::cls::IllegalStateException(e.getMessage().value_or(std::string(e.qualifiedName())));
    }
}

void NtlmMessage::checkHeader(CBytes material, int type) {
    if (material.size() < NTLMSSP_SIGNATURE.size() ||
        !std::equal(NTLMSSP_SIGNATURE.begin(), NTLMSSP_SIGNATURE.end(), material.begin()))
        throw ::cls::io::IOException("Not an NTLMSSP message.");
    if (material.size() < 12) throw ::cls::io::IOException("NTLMSSP message truncated before its type.");
    if (readULong(material, 8) != type)
        throw ::cls::io::IOException("Not a Type " + std::to_string(type) + " message.");
}

std::string NtlmMessage::hex8(std::int32_t v) { return util::Hexdump::toHexString(v, 8); }

}  // namespace rivorido::ntlm
