#include "smb/cmd/CifsCmdTreeDisconnect.hpp"

namespace rivorido {

CifsCmdTreeDisconnect::CifsCmdTreeDisconnect() { command = SMB_COM_TREE_DISCONNECT; }

int CifsCmdTreeDisconnect::writeParameterWordsWireFormat(Bytes, int) { return 0; }
int CifsCmdTreeDisconnect::writeBytesWireFormat(Bytes, int) { return 0; }
int CifsCmdTreeDisconnect::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdTreeDisconnect::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdTreeDisconnect::toString() const {
    return "CifsCmdTreeDisconnect[" + ServerMessageBlock::toString() + "]";
}

}  // namespace rivorido
