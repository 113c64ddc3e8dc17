#include "smb/cmd/CifsCmdLogoffAndX.hpp"

namespace rivorido {

CifsCmdLogoffAndX::CifsCmdLogoffAndX(std::shared_ptr<ServerMessageBlock> chained)
    : AndXServerMessageBlock(std::move(chained)) {
    command = SMB_COM_LOGOFF_ANDX;
}

int CifsCmdLogoffAndX::writeParameterWordsWireFormat(Bytes, int) { return 0; }
int CifsCmdLogoffAndX::writeBytesWireFormat(Bytes, int) { return 0; }
int CifsCmdLogoffAndX::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdLogoffAndX::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdLogoffAndX::toString() const {
    return "CifsCmdLogoffAndX[" + AndXServerMessageBlock::toString() + "]";
}

}  // namespace rivorido
