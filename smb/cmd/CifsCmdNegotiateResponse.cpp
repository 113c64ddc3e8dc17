#include "smb/cmd/CifsCmdNegotiateResponse.hpp"

#include <algorithm>
#include <ctime>

#include "net/Encdec.hpp"
#include "net/Hexdump.hpp"
#include "platform/cls/Exceptions.hpp"

namespace rivorido {

using util::Encdec;
using util::Hexdump;

namespace {

constexpr int kWordsLength = 34;
constexpr int kGuidLength = 16;
// Characters (bytes) that may precede the domain name's terminator.
constexpr int kMaxDomainBytes = 256;

std::string dateText(std::int64_t millis) {
    std::time_t secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    if (gmtime_r(&secs, &tm) == nullptr) return std::to_string(millis);
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S UTC %Y", &tm) == 0) return std::to_string(millis);
    return buf;
}

}  // namespace

CifsCmdNegotiateResponse::CifsCmdNegotiateResponse(ServerData& server) : server(server) {}

int CifsCmdNegotiateResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    // Only the parameter words are read here, never the byte count behind them.
    const int end = srcIndex + wordCount * 2;
    requireInside(src, srcIndex, wordCount * 2, "negotiate parameter words");
    const CBytes words = src.first(static_cast<std::size_t>(end));
    int i = srcIndex;
    dialectIndex = readInt2(words, i);
    i += 2;
    if (dialectIndex > 10) return i - srcIndex;
    if (wordCount * 2 < kWordsLength) malformed("negotiate answer of " + std::to_string(wordCount) + " words");
    server.securityMode = readByte(words, i++);
    server.security = server.securityMode & 0x01;
    server.encryptedPasswords = (server.securityMode & 0x02) == 0x02;
    server.signaturesEnabled = (server.securityMode & 0x04) == 0x04;
    server.signaturesRequired = (server.securityMode & 0x08) == 0x08;
    server.maxMpxCount = readInt2(words, i);
    i += 2;
    server.maxNumberVcs = readInt2(words, i);
    i += 2;
    server.maxBufferSize = readInt4(words, i);
    i += 4;
    server.maxRawSize = readInt4(words, i);
    i += 4;
    server.sessionKey = readInt4(words, i);
    i += 4;
    server.capabilities = readInt4(words, i);
    i += 4;
    server.serverTime = readTime(words, i);
    i += 8;
    server.serverTimeZone = readInt2(words, i);
    i += 2;
    server.encryptionKeyLength = readByte(words, i++);
    return i - srcIndex;
}

int CifsCmdNegotiateResponse::readBytesWireFormat(CBytes src, int srcIndex) {
    if (dialectIndex > 10) return 0;
    const int end = srcIndex + byteCount;
    requireInside(src, srcIndex, byteCount, "negotiate bytes");
    const CBytes bytes = src.first(static_cast<std::size_t>(end));
    int i = srcIndex;
    if ((server.capabilities & CAP_EXTENDED_SECURITY) == CAP_EXTENDED_SECURITY) {
        requireInside(bytes, i, kGuidLength, "server GUID");
        std::copy_n(bytes.begin() + i, kGuidLength, server.guid.begin());
        i += kGuidLength;
        // The security blob behind the GUID is not read here.
        server.encryptionKey.clear();
        server.oemDomainName.clear();
        return i - srcIndex;
    }
    requireInside(bytes, i, server.encryptionKeyLength, "encryption key");
    server.encryptionKey.assign(bytes.begin() + i, bytes.begin() + i + server.encryptionKeyLength);
    i += server.encryptionKeyLength;
    server.oemDomainName.clear();
    if (byteCount > server.encryptionKeyLength) {
        // The domain name follows the key directly: no alignment pad, even in UTF-16LE.
        const bool unicode = (flags2 & FLAGS2_UNICODE) == FLAGS2_UNICODE;
        const int unit = unicode ? 2 : 1;
        int len = 0;
        for (;;) {
            if (i + len + unit > end) malformed("domain name not terminated inside the negotiate answer");
            const bool zero = bytes[static_cast<std::size_t>(i + len)] == 0 &&
                              (!unicode || bytes[static_cast<std::size_t>(i + len + 1)] == 0);
            if (zero) break;
            len += unit;
            if (len > kMaxDomainBytes) throw cls::RuntimeException("zero termination not found");
        }
        server.oemDomainName =
            unicode ? Encdec::dec_ucs2le(bytes, i, i + len) : Encdec::dec_oem(bytes, i, i + len, OEM_ENCODING());
        i += len + unit;
    }
    return i - srcIndex;
}

std::string CifsCmdNegotiateResponse::toString() const {
    return "CifsCmdNegotiateResponse[" + ServerMessageBlock::toString() + ",wordCount=" + std::to_string(wordCount) +
           ",dialectIndex=" + std::to_string(dialectIndex) + ",securityMode=0x" +
           Hexdump::toHexString(server.securityMode, 1) +
           ",security=" + (server.security == SECURITY_SHARE ? "share" : "user") +
           ",encryptedPasswords=" + (server.encryptedPasswords ? "true" : "false") +
           ",maxMpxCount=" + std::to_string(server.maxMpxCount) +
           ",maxNumberVcs=" + std::to_string(server.maxNumberVcs) +
           ",maxBufferSize=" + std::to_string(server.maxBufferSize) +
           ",maxRawSize=" + std::to_string(server.maxRawSize) + ",sessionKey=0x" +
           Hexdump::toHexString(server.sessionKey, 8) + ",capabilities=0x" +
           Hexdump::toHexString(server.capabilities, 8) + ",serverTime=" + dateText(server.serverTime) +
           ",serverTimeZone=" + std::to_string(server.serverTimeZone) +
           ",encryptionKeyLength=" + std::to_string(server.encryptionKeyLength) +
           ",byteCount=" + std::to_string(byteCount) + ",oemDomainName=" + server.oemDomainName + "]";
}

}  // namespace rivorido
