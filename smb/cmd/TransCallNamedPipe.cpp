#include "smb/cmd/TransCallNamedPipe.hpp"

namespace rivorido {

TransCallNamedPipe::TransCallNamedPipe(std::string pipeName, std::span<const std::uint8_t> b, int off, int len) {
    pipeData_ = pipedata::slice(b, off, len);
    name = std::move(pipeName);
    command = SMB_COM_TRANSACTION;
    subCommand = TRANS_CALL_NAMED_PIPE;
    timeout = static_cast<int>(0xFFFFFFFFu);
    maxParameterCount = 0;
    maxDataCount = 0xFFFF;
    maxSetupCount = 0;
    setupCount = 2;
}

int TransCallNamedPipe::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    // The pipe goes by name, so there is no file id.
    writeInt2(0, dst, dstIndex + 2);
    return 4;
}

int TransCallNamedPipe::writeDataWireFormat(Bytes dst, int dstIndex) {
    return pipedata::write(pipeData_, dst, dstIndex, "TransCallNamedPipe");
}

std::string TransCallNamedPipe::toString() const {
    return "TransCallNamedPipe[" + CifsCmdTransaction::toString() + ",pipeName=" + name + "]";
}

std::string TransCallNamedPipeResponse::toString() const {
    return "TransCallNamedPipeResponse[" + CifsCmdTransactionResponse::toString() + "]";
}

}  // namespace rivorido
