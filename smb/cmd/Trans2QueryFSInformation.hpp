#pragma once
// TRANS2_QUERY_FS_INFORMATION request: capacity and free space of the share.
#include <string>

#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

class Trans2QueryFSInformation : public CifsCmdTransaction {
public:
    explicit Trans2QueryFSInformation(int informationLevel);

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    int writeParametersWireFormat(Bytes dst, int dstIndex) override;
    int writeDataWireFormat(Bytes, int) override { return 0; }

    std::string toString() const override;

    int informationLevel;
};

}  // namespace rivorido
