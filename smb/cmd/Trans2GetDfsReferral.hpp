#pragma once
// TRANS2_GET_DFS_REFERRAL request: asks a server, on its IPC$ tree, for the referrals of a path.
#include <string>

#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

class Trans2GetDfsReferral : public CifsCmdTransaction {
public:
    explicit Trans2GetDfsReferral(std::string filename);

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    // maxReferralLevel, then the path in the message's string encoding.
    int writeParametersWireFormat(Bytes dst, int dstIndex) override;
    int writeDataWireFormat(Bytes, int) override { return 0; }

    std::string toString() const override;

    int maxReferralLevel = 3;
};

}  // namespace rivorido
