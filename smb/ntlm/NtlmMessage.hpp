#pragma once
// Common base of the three NTLMSSP messages: the flags, the little-endian field codecs and the
// 8-byte security buffers. Decoders read only inside the bytes they are given.
//
// Every reader of the flags goes through getFlags, which adds NTLMSSP_NEGOTIATE_SIGN while the
// calling thread's dictionary holds the server OS type 3 under SERVER_OS_TYPE_KEY (the session
// setup puts it there). A message is therefore read on the thread that made it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "smb/ntlm/NtlmFlags.hpp"

namespace rivorido::ntlm {

class NtlmMessage : public NtlmFlags {
public:
    using Bytes = std::vector<std::uint8_t>;
    using CBytes = std::span<const std::uint8_t>;

    // "NTLMSSP" and a zero byte.
    static constexpr std::array<std::uint8_t, 8> NTLMSSP_SIGNATURE = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
    static constexpr std::string_view UNI_ENCODING = "UTF-16LE";
    // Thread dictionary key of the server's OS number, and the number that turns signing on.
    static constexpr std::string_view SERVER_OS_TYPE_KEY = "BCIFS_SERVER_OS_TYPE";
    static constexpr int SIGNING_SERVER_OS_TYPE = 3;

    virtual ~NtlmMessage() = default;

    // The stored flags, plus NTLMSSP_NEGOTIATE_SIGN for a server of OS type 3 (see above);
    // the stored field is not changed by that.
    std::int32_t getFlags() const;
    void setFlags(std::int32_t flags) noexcept { this->flags = flags; }
    // Whether any bit of `flag` is set in getFlags.
    bool getFlag(std::int32_t flag) const { return (getFlags() & flag) != 0; }
    // Sets or clears those bits of getFlags and stores the result.
    void setFlag(std::int32_t flag, bool on);

    virtual Bytes toByteArray() const = 0;
    virtual std::string toString() const = 0;

    // Little-endian fields; cls::IndexOutOfBoundsException outside the bytes.
    static std::int32_t readULong(CBytes src, int index);
    static int readUShort(CBytes src, int index);
    static void writeULong(std::span<std::uint8_t> dest, int offset, std::int32_t value);
    static void writeUShort(std::span<std::uint8_t> dest, int offset, int value);

    // The data a security buffer at `offset` points to. cls::IndexOutOfBoundsException when
    // the buffer header or its data reaches outside src; nothing outside is read.
    static Bytes readSecurityBuffer(CBytes src, int offset);
    // The 8 header bytes at `offset` and the data at bodyOffset; absent or empty data gives 8
    // zero bytes and nothing in the body.
    static void writeSecurityBuffer(std::span<std::uint8_t> dest, int offset, int bodyOffset,
                                    std::optional<CBytes> data);

    // The configuration's default OEM set ("US-ASCII" in effect).
    static const std::string& getOEMEncoding();

protected:
    NtlmMessage() = default;
    NtlmMessage(const NtlmMessage&) = default;
    NtlmMessage& operator=(const NtlmMessage&) = default;

    // NTLMSSP_NEGOTIATE_NTLM plus UNICODE, or OEM when "rivorido.smb.client.useUnicode" is
    // false: 0x201 or 0x202. Read once.
    static std::int32_t defaultFlags();
    // "rivorido.smb.client.domain", absent by default. Read once.
    static const std::optional<std::string>& defaultDomain();
    // The local NetBIOS host name: the system's host name cut to 15 characters and
    // upper-cased; absent when the system reports none.
    static const std::optional<std::string>& localHostName();
    // Text in the OEM set; cls::IllegalStateException with the failure's message when the set
    // is not available.
    static Bytes oemBytes(std::string_view text);
    // The 32-bit type at 8 after the signature check, with the messages' own failure texts.
    static void checkHeader(CBytes material, int type);
    static std::string hex8(std::int32_t v);

    std::int32_t flags = 0;
};

}  // namespace rivorido::ntlm
