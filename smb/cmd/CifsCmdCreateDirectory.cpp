#include "smb/cmd/CifsCmdCreateDirectory.hpp"

namespace rivorido {

CifsCmdCreateDirectory::CifsCmdCreateDirectory(std::string directoryName) {
    path = std::move(directoryName);
    command = SMB_COM_CREATE_DIRECTORY;
}

int CifsCmdCreateDirectory::writeParameterWordsWireFormat(Bytes, int) { return 0; }

int CifsCmdCreateDirectory::writeBytesWireFormat(Bytes dst, int dstIndex) {
    putByte(0x04, dst, dstIndex);  // ASCII buffer format
    return 1 + writeString(path.value_or(std::string()), dst, dstIndex + 1);
}

int CifsCmdCreateDirectory::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdCreateDirectory::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdCreateDirectory::toString() const {
    return "CifsCmdCreateDirectory[" + ServerMessageBlock::toString() + ",directoryName=" + path.value_or(std::string()) + "]";
}

}  // namespace rivorido
