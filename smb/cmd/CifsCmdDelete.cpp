#include "smb/cmd/CifsCmdDelete.hpp"

#include "smb/cmd/CifsCmdFileCodec.hpp"

namespace rivorido {

CifsCmdDelete::CifsCmdDelete(std::string fileName) {
    path = std::move(fileName);
    command = SMB_COM_DELETE;
}

int CifsCmdDelete::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    writeInt2(searchAttributes, dst, dstIndex);
    return 2;
}

int CifsCmdDelete::writeBytesWireFormat(Bytes dst, int dstIndex) {
    putByte(0x04, dst, dstIndex);  // ASCII buffer format
    return 1 + writeString(path.value_or(std::string()), dst, dstIndex + 1);
}

int CifsCmdDelete::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdDelete::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdDelete::toString() const {
    return "CifsCmdDelete[" + ServerMessageBlock::toString() + ",searchAttributes=" +
           filecmd::hex(searchAttributes, 4) + ",fileName=" + path.value_or(std::string()) + "]";
}

}  // namespace rivorido
