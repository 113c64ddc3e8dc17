#include "smb/cmd/CifsCmdFindClose2.hpp"

namespace rivorido {

CifsCmdFindClose2::CifsCmdFindClose2(int s) : sid(s) { command = SMB_COM_FIND_CLOSE2; }

int CifsCmdFindClose2::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    writeInt2(sid, dst, dstIndex);
    return 2;
}

std::string CifsCmdFindClose2::toString() const {
    return "CifsCmdFindClose2[" + ServerMessageBlock::toString() + ",sid=" + std::to_string(sid) + "]";
}

}  // namespace rivorido
