#include "smb/cmd/Trans2GetDfsReferral.hpp"

namespace rivorido {

Trans2GetDfsReferral::Trans2GetDfsReferral(std::string filename) {
    path = std::move(filename);
    command = SMB_COM_TRANSACTION2;
    subCommand = TRANS2_GET_DFS_REFERRAL;
    totalDataCount = 0;
    maxParameterCount = 0;
    maxDataCount = 4096;
    maxSetupCount = 0;
}

int Trans2GetDfsReferral::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    return 2;
}

int Trans2GetDfsReferral::writeParametersWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    writeInt2(maxReferralLevel, dst, dstIndex);
    dstIndex += 2;
    dstIndex += writeString(path.value_or(""), dst, dstIndex);
    return dstIndex - start;
}

std::string Trans2GetDfsReferral::toString() const {
    return "Trans2GetDfsReferral[" + CifsCmdTransaction::toString() + ",maxReferralLevel=0x" +
           std::to_string(maxReferralLevel) + ",filename=" + path.value_or("") + "]";
}

}  // namespace rivorido
