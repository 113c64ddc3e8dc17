#pragma once
// What a server told a transport in its NEGOTIATE answer. One per transport, filled again at
// every negotiation.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rivorido {

struct ServerData {
    int securityMode = 0;
    // SECURITY_USER (1) or SECURITY_SHARE (0): bit 0x01 of the security mode.
    int security = 0;
    bool encryptedPasswords = false;  // 0x02
    bool signaturesEnabled = false;   // 0x04
    bool signaturesRequired = false;  // 0x08
    int maxMpxCount = 0;
    int maxNumberVcs = 0;
    int maxBufferSize = 0;
    int maxRawSize = 0;
    int sessionKey = 0;
    int capabilities = 0;
    std::int64_t serverTime = 0;  // ms since 1970
    int serverTimeZone = 0;
    int encryptionKeyLength = 0;
    // The challenge of the LM and NTLM responses (empty with extended security).
    std::vector<std::uint8_t> encryptionKey;
    // Extended security only.
    std::array<std::uint8_t, 16> guid{};
    // The server's domain; empty with extended security.
    std::string oemDomainName;
};

}  // namespace rivorido
