#pragma once
// Answer to TRANS2_SET_FILE_INFORMATION: success is an answer without an error status.
#include <string>

#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class Trans2SetFileInformationResponse : public CifsCmdTransactionResponse {
public:
    Trans2SetFileInformationResponse();

    int readParametersWireFormat(CBytes, int, int) override { return 0; }
    int readDataWireFormat(CBytes, int, int) override { return 0; }

    std::string toString() const override;
};

}  // namespace rivorido
