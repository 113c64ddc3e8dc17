#include "smb/cmd/Trans2QueryPathInformation.hpp"

#include "net/Hexdump.hpp"

namespace rivorido {

Trans2QueryPathInformation::Trans2QueryPathInformation(std::string filename, int level) : informationLevel(level) {
    path = std::move(filename);
    command = SMB_COM_TRANSACTION2;
    subCommand = TRANS2_QUERY_PATH_INFORMATION;
    totalDataCount = 0;
    maxParameterCount = 2;
    maxDataCount = 40;
    maxSetupCount = 0;
}

int Trans2QueryPathInformation::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    return 2;
}

int Trans2QueryPathInformation::writeParametersWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    writeInt2(informationLevel, dst, dstIndex);
    writeInt4(0, dst, dstIndex + 2);
    dstIndex += 6;
    dstIndex += writeString(path.value_or(""), dst, dstIndex);
    return dstIndex - start;
}

std::string Trans2QueryPathInformation::toString() const {
    return "Trans2QueryPathInformation[" + CifsCmdTransaction::toString() + ",informationLevel=0x" +
           util::Hexdump::toHexString(informationLevel, 3) + ",filename=" + path.value_or("") + "]";
}

}  // namespace rivorido
