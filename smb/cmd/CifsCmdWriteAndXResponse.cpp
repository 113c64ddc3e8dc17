#include "smb/cmd/CifsCmdWriteAndXResponse.hpp"

namespace rivorido {

CifsCmdWriteAndXResponse::CifsCmdWriteAndXResponse() { command = SMB_COM_WRITE_ANDX; }

int CifsCmdWriteAndXResponse::decode(CBytes src, int srcIndex) {
    count = 0;
    return AndXServerMessageBlock::decode(src, srcIndex);
}

int CifsCmdWriteAndXResponse::writeParameterWordsWireFormat(Bytes, int) { return 0; }
int CifsCmdWriteAndXResponse::writeBytesWireFormat(Bytes, int) { return 0; }

int CifsCmdWriteAndXResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    // The engine calls this only with words beyond the AndX block, which it checked are inside.
    count = readInt2(src, srcIndex);
    return 8;
}

int CifsCmdWriteAndXResponse::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdWriteAndXResponse::toString() const {
    return "CifsCmdWriteAndXResponse[" + AndXServerMessageBlock::toString() + ",count=" + std::to_string(count) + "]";
}

}  // namespace rivorido
