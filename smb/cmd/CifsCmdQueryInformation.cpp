#include "smb/cmd/CifsCmdQueryInformation.hpp"

namespace rivorido {

CifsCmdQueryInformation::CifsCmdQueryInformation(std::string filename) {
    path = std::move(filename);
    command = SMB_COM_QUERY_INFORMATION;
}

int CifsCmdQueryInformation::writeParameterWordsWireFormat(Bytes, int) { return 0; }

int CifsCmdQueryInformation::writeBytesWireFormat(Bytes dst, int dstIndex) {
    putByte(0x04, dst, dstIndex);  // ASCII buffer format
    return 1 + writeString(path.value_or(std::string()), dst, dstIndex + 1);
}

int CifsCmdQueryInformation::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdQueryInformation::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdQueryInformation::toString() const {
    return "CifsCmdQueryInformation[" + ServerMessageBlock::toString() + ",filename=" + path.value_or(std::string()) + "]";
}

}  // namespace rivorido
