#pragma once
// NT_TRANSACT_QUERY_SECURITY_DESC: the security descriptor of an open file, the parts chosen by
// securityInformation (4: the DACL).
#include <cstdint>
#include <optional>
#include <string>

#include "smb/security/SecurityDescriptor.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class NtTransQuerySecurityDesc : public CifsCmdNtTransaction {
public:
    NtTransQuerySecurityDesc(int fid, std::uint32_t securityInformation);

    int writeSetupWireFormat(Bytes, int) override { return 0; }
    // fid, 0, securityInformation: 8 bytes.
    int writeParametersWireFormat(Bytes dst, int dstIndex) override;
    int writeDataWireFormat(Bytes, int) override { return 0; }
    std::string toString() const override;

    int fid;
    std::uint32_t securityInformation;
};

class NtTransQuerySecurityDescResponse : public CifsCmdNtTransactionResponse {
public:
    // The descriptor size the server reports; malformed message for fewer than 4 bytes.
    int readParametersWireFormat(CBytes buffer, int bufferIndex, int len) override;
    // Decodes the descriptor from the data received; a reported size above it is a malformed
    // message, and a descriptor that does not hold together a cls::RuntimeException with the
    // decoder's message.
    int readDataWireFormat(CBytes buffer, int bufferIndex, int len) override;
    std::string toString() const override;

    std::int64_t length = 0;
    std::optional<SecurityDescriptor> securityDescriptor;
};

}  // namespace rivorido
