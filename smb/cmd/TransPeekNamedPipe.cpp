#include "smb/cmd/TransPeekNamedPipe.hpp"

namespace rivorido {

TransPeekNamedPipe::TransPeekNamedPipe(std::string pipeName, int f) : fid(f) {
    name = std::move(pipeName);
    command = SMB_COM_TRANSACTION;
    subCommand = TRANS_PEEK_NAMED_PIPE;
    timeout = static_cast<int>(0xFFFFFFFFu);
    maxParameterCount = 6;
    maxDataCount = 1;
    maxSetupCount = 0;
    setupCount = 2;
}

int TransPeekNamedPipe::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    writeInt2(fid, dst, dstIndex + 2);
    return 4;
}

std::string TransPeekNamedPipe::toString() const {
    return "TransPeekNamedPipe[" + CifsCmdTransaction::toString() + ",pipeName=" + name + "]";
}

int TransPeekNamedPipeResponse::readParametersWireFormat(CBytes buffer, int bufferIndex, int len) {
    if (len < 6) malformed("peek parameters of " + std::to_string(len) + " bytes");
    requireInside(buffer, bufferIndex, 6, "peek parameters");
    available = readInt2(buffer, bufferIndex);
    readInt2(buffer, bufferIndex + 2);  // bytes left of the current message
    status = readInt2(buffer, bufferIndex + 4);
    return 6;
}

std::string TransPeekNamedPipeResponse::toString() const {
    return "TransPeekNamedPipeResponse[" + CifsCmdTransactionResponse::toString() + "]";
}

}  // namespace rivorido
