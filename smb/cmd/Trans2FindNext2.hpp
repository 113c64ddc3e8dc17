#pragma once
// TRANS2_FIND_NEXT2 request: continues a search after the last name of the previous answer.
#include <string>

#include "smb/cmd/Trans2FindFirst2.hpp"
#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

class Trans2FindNext2 : public CifsCmdTransaction {
public:
    Trans2FindNext2(int sid, int resumeKey, std::string lastName);

    // Ready for the next batch: the new resume key and name, flags2 cleared.
    void reset(int resumeKey, const std::string& lastName) override;
    using CifsCmdTransaction::reset;

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    int writeParametersWireFormat(Bytes dst, int dstIndex) override;
    int writeDataWireFormat(Bytes, int) override { return 0; }

    std::string toString() const override;

    int sid;
    int informationLevel = FindInformationLevels::SMB_FILE_BOTH_DIRECTORY_INFO;
    int resumeKey;
    int flags = 0;
    std::string filename;
};

}  // namespace rivorido
