#include "smb/cmd/CifsCmdRename.hpp"

#include "smb/cmd/CifsCmdFileCodec.hpp"

namespace rivorido {

CifsCmdRename::CifsCmdRename(std::string from, std::string to)
    : oldFileName(std::move(from)), newFileName(std::move(to)) {
    command = SMB_COM_RENAME;
}

int CifsCmdRename::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    writeInt2(searchAttributes, dst, dstIndex);
    return 2;
}

int CifsCmdRename::writeBytesWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    putByte(0x04, dst, dstIndex++);
    dstIndex += writeString(oldFileName, dst, dstIndex);
    putByte(0x04, dst, dstIndex++);
    if (useUnicode) putByte(0x00, dst, dstIndex++);
    dstIndex += writeString(newFileName, dst, dstIndex);
    return dstIndex - start;
}

int CifsCmdRename::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdRename::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdRename::toString() const {
    return "CifsCmdRename[" + ServerMessageBlock::toString() + ",searchAttributes=" +
           filecmd::hex(searchAttributes, 4) + ",oldFileName=" + oldFileName + ",newFileName=" + newFileName + "]";
}

}  // namespace rivorido
