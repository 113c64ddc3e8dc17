#include "smb/cmd/CifsCmdDeleteDirectory.hpp"

namespace rivorido {

CifsCmdDeleteDirectory::CifsCmdDeleteDirectory(std::string directoryName) {
    path = std::move(directoryName);
    command = SMB_COM_DELETE_DIRECTORY;
}

int CifsCmdDeleteDirectory::writeParameterWordsWireFormat(Bytes, int) { return 0; }

int CifsCmdDeleteDirectory::writeBytesWireFormat(Bytes dst, int dstIndex) {
    putByte(0x04, dst, dstIndex);  // ASCII buffer format
    return 1 + writeString(path.value_or(std::string()), dst, dstIndex + 1);
}

int CifsCmdDeleteDirectory::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdDeleteDirectory::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdDeleteDirectory::toString() const {
    return "CifsCmdDeleteDirectory[" + ServerMessageBlock::toString() + ",directoryName=" + path.value_or(std::string()) + "]";
}

}  // namespace rivorido
