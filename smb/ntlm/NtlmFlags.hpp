#pragma once
// NTLMSSP negotiate flags (the published NTLMSSP values). The messages derive from this, so the
// names read the same inside them and through any message class.
#include <cstdint>

namespace rivorido::ntlm {

struct NtlmFlags {
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_UNICODE = 0x00000001;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_OEM = 0x00000002;
    static constexpr std::int32_t NTLMSSP_REQUEST_TARGET = 0x00000004;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_SIGN = 0x00000010;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_SEAL = 0x00000020;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_DATAGRAM_STYLE = 0x00000040;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_LM_KEY = 0x00000080;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_NETWARE = 0x00000100;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_NTLM = 0x00000200;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED = 0x00001000;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED = 0x00002000;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_LOCAL_CALL = 0x00004000;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_ALWAYS_SIGN = 0x00008000;
    static constexpr std::int32_t NTLMSSP_TARGET_TYPE_DOMAIN = 0x00010000;
    static constexpr std::int32_t NTLMSSP_TARGET_TYPE_SERVER = 0x00020000;
    static constexpr std::int32_t NTLMSSP_TARGET_TYPE_SHARE = 0x00040000;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_NTLM2 = 0x00080000;
    static constexpr std::int32_t NTLMSSP_REQUEST_INIT_RESPONSE = 0x00100000;
    static constexpr std::int32_t NTLMSSP_REQUEST_ACCEPT_RESPONSE = 0x00200000;
    static constexpr std::int32_t NTLMSSP_REQUEST_NON_NT_SESSION_KEY = 0x00400000;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_TARGET_INFO = 0x00800000;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_128 = 0x20000000;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_KEY_EXCH = 0x40000000;
    static constexpr std::int32_t NTLMSSP_NEGOTIATE_56 = static_cast<std::int32_t>(0x80000000u);
};

}  // namespace rivorido::ntlm
