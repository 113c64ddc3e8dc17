#pragma once
// TRANS2_QUERY_PATH_INFORMATION request: times, attributes or size of a path.
#include <string>

#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

class Trans2QueryPathInformation : public CifsCmdTransaction {
public:
    Trans2QueryPathInformation(std::string filename, int informationLevel);

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    // Level, 4 zero bytes, the path in the message's string encoding.
    int writeParametersWireFormat(Bytes dst, int dstIndex) override;
    int writeDataWireFormat(Bytes, int) override { return 0; }

    std::string toString() const override;

    int informationLevel;
};

}  // namespace rivorido
