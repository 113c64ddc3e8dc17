#include "smb/cmd/CifsCmdWriteResponse.hpp"

namespace rivorido {

CifsCmdWriteResponse::CifsCmdWriteResponse() { command = SMB_COM_WRITE; }

int CifsCmdWriteResponse::decode(CBytes src, int srcIndex) {
    count = 0;
    return ServerMessageBlock::decode(src, srcIndex);
}

int CifsCmdWriteResponse::writeParameterWordsWireFormat(Bytes, int) { return 0; }
int CifsCmdWriteResponse::writeBytesWireFormat(Bytes, int) { return 0; }

int CifsCmdWriteResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    // Called only for a non-zero word count, which the engine checked is inside the message.
    count = readInt2(src, srcIndex);
    return 8;
}

int CifsCmdWriteResponse::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdWriteResponse::toString() const {
    return "CifsCmdWriteResponse[" + ServerMessageBlock::toString() + ",count=" + std::to_string(count) + "]";
}

}  // namespace rivorido
