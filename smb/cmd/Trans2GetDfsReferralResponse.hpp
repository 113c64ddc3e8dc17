#pragma once
// TRANS2_GET_DFS_REFERRAL response: the referral entries of the data block. Every entry and
// string must lie inside the data block; one that does not is the malformed-message failure.
#include <string>
#include <vector>

#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class Trans2GetDfsReferralResponse : public CifsCmdTransactionResponse {
public:
    class Referral {
    public:
        std::string toString() const;

        int version = 0;
        int size = 0;
        int serverType = 0;
        int flags = 0;
        int proximity = 0;
        int ttl = 0;
        int pathOffset = 0;
        int altPathOffset = 0;
        int nodeOffset = 0;
        std::string path;
        std::string altPath;  // never filled
        std::string node;
    };

    Trans2GetDfsReferralResponse();

    int readParametersWireFormat(CBytes, int, int) override { return 0; }
    int readDataWireFormat(CBytes buffer, int bufferIndex, int len) override;

    std::string toString() const override;

    // Characters of the path that the answer consumed (the server counts bytes in Unicode).
    int pathConsumed = 0;
    int numReferrals = 0;
    int flags = 0;
    std::vector<Referral> referrals;

private:
    int readReferral(Referral& r, CBytes buffer, int start, int len, bool unicode) const;
};

}  // namespace rivorido
