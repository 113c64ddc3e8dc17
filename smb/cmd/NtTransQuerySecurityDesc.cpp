#include "smb/cmd/NtTransQuerySecurityDesc.hpp"

#include "net/Hexdump.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace rivorido {

NtTransQuerySecurityDesc::NtTransQuerySecurityDesc(int f, std::uint32_t info) : fid(f), securityInformation(info) {
    command = SMB_COM_NT_TRANSACT;
    function = NT_TRANSACT_QUERY_SECURITY_DESC;
    setupCount = 0;
    totalDataCount = 0;
    maxParameterCount = 4;
    maxDataCount = 32768;
    maxSetupCount = 0;
}

int NtTransQuerySecurityDesc::writeParametersWireFormat(Bytes dst, int dstIndex) {
    requireInside(dst, dstIndex, 8, "security query parameters");
    writeInt2(fid, dst, dstIndex);
    writeInt2(0, dst, dstIndex + 2);
    writeInt4(securityInformation, dst, dstIndex + 4);
    return 8;
}

std::string NtTransQuerySecurityDesc::toString() const {
    return "NtTransQuerySecurityDesc[" + CifsCmdNtTransaction::toString() + ",fid=0x" +
           util::Hexdump::toHexString(fid, 4) + ",securityInformation=0x" +
           util::Hexdump::toHexString(static_cast<std::int32_t>(securityInformation), 8) + "]";
}

int NtTransQuerySecurityDescResponse::readParametersWireFormat(CBytes buffer, int bufferIndex, int len) {
    if (len < 4) malformed("security query parameters of " + std::to_string(len) + " bytes");
    requireInside(buffer, bufferIndex, 4, "security query parameters");
    length = static_cast<std::uint32_t>(readInt4(buffer, bufferIndex));
    return 4;
}

int NtTransQuerySecurityDescResponse::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    if (errorCode != 0) return 4;
    requireInside(buffer, bufferIndex, len, "security descriptor");
    if (length > len) malformed("descriptor of " + std::to_string(length) + " bytes in " + std::to_string(len));
    SecurityDescriptor sd;
    try {
        sd.decode(buffer, static_cast<std::size_t>(bufferIndex), static_cast<std::size_t>(len));
    } catch (const cls::io::IOException& e) {
        throw cls::RuntimeException(e.getMessage().value_or(""));
    }
    securityDescriptor = std::move(sd);
    return len;
}

std::string NtTransQuerySecurityDescResponse::toString() const {
    return "NtTransQuerySecurityResponse[" + CifsCmdNtTransactionResponse::toString() + "]";
}

}  // namespace rivorido
