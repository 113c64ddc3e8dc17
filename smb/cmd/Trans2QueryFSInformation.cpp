#include "smb/cmd/Trans2QueryFSInformation.hpp"

#include "net/Hexdump.hpp"

namespace rivorido {

Trans2QueryFSInformation::Trans2QueryFSInformation(int level) : informationLevel(level) {
    command = SMB_COM_TRANSACTION2;
    subCommand = TRANS2_QUERY_FS_INFORMATION;
    totalParameterCount = 2;
    totalDataCount = 0;
    maxParameterCount = 0;
    maxDataCount = 800;
    maxSetupCount = 0;
}

int Trans2QueryFSInformation::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    return 2;
}

int Trans2QueryFSInformation::writeParametersWireFormat(Bytes dst, int dstIndex) {
    writeInt2(informationLevel, dst, dstIndex);
    return 2;
}

std::string Trans2QueryFSInformation::toString() const {
    return "Trans2QueryFSInformation[" + CifsCmdTransaction::toString() + ",informationLevel=0x" +
           util::Hexdump::toHexString(informationLevel, 3) + "]";
}

}  // namespace rivorido
