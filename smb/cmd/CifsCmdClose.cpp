#include "smb/cmd/CifsCmdClose.hpp"

namespace rivorido {

CifsCmdClose::CifsCmdClose(int f, std::int64_t t) : fid(f), lastWriteTime(t) { command = SMB_COM_CLOSE; }

int CifsCmdClose::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    writeInt2(fid, dst, dstIndex);
    writeUTime(lastWriteTime, dst, dstIndex + 2);
    return 6;
}

int CifsCmdClose::writeBytesWireFormat(Bytes, int) { return 0; }
int CifsCmdClose::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdClose::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdClose::toString() const {
    return "CifsCmdClose[" + ServerMessageBlock::toString() + ",fid=" + std::to_string(fid) +
           ",lastWriteTime=" + std::to_string(lastWriteTime) + "]";
}

}  // namespace rivorido
