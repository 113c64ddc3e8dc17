#pragma once
// RAP NetShareEnum on \PIPE\LANMAN: the shares of a server at information level 1, the
// fallback where srvsvc is not served.
#include <string>
#include <vector>

#include "smb/cmd/CifsShareInfo.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/cmd/RapEnumResponse.hpp"

namespace rivorido {

class NetShareEnum : public CifsCmdTransaction {
public:
    NetShareEnum();

    int writeSetupWireFormat(Bytes, int) override { return 0; }
    // The 19 parameter bytes: opcode, descriptors, level 1, receive buffer size.
    int writeParametersWireFormat(Bytes dst, int dstIndex) override;
    int writeDataWireFormat(Bytes, int) override { return 0; }
    std::string toString() const override;
};

class NetShareEnumResponse : public RapEnumResponse {
public:
    static constexpr int ENTRY_SIZE = 20;

    // Only the entries that lie inside the data are read; a remark pointer outside the data
    // gives no remark. A name without its zero byte fails ("zero termination not found").
    int readDataWireFormat(CBytes buffer, int bufferIndex, int len) override;
    std::string toString() const override;

    // The entries; `results` holds the same records as listing entries.
    std::vector<CifsShareInfo> shares;
};

}  // namespace rivorido
