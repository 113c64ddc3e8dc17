#include "smb/cmd/TransWaitNamedPipe.hpp"

namespace rivorido {

TransWaitNamedPipe::TransWaitNamedPipe(std::string pipeName) {
    name = std::move(pipeName);
    command = SMB_COM_TRANSACTION;
    subCommand = TRANS_WAIT_NAMED_PIPE;
    timeout = static_cast<int>(0xFFFFFFFFu);
    maxParameterCount = 0;
    maxDataCount = 0;
    maxSetupCount = 0;
    setupCount = 2;
}

int TransWaitNamedPipe::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    writeInt2(0, dst, dstIndex + 2);
    return 4;
}

std::string TransWaitNamedPipe::toString() const {
    return "TransWaitNamedPipe[" + CifsCmdTransaction::toString() + ",pipeName=" + name + "]";
}

std::string TransWaitNamedPipeResponse::toString() const {
    return "TransWaitNamedPipeResponse[" + CifsCmdTransactionResponse::toString() + "]";
}

}  // namespace rivorido
