#include "smb/cmd/TransTransactNamedPipe.hpp"

namespace rivorido {

TransTransactNamedPipe::TransTransactNamedPipe(int fid, std::span<const std::uint8_t> b, int off, int len)
    : pipeFid(fid) {
    pipeData_ = pipedata::slice(b, off, len);
    command = SMB_COM_TRANSACTION;
    subCommand = TRANS_TRANSACT_NAMED_PIPE;
    maxParameterCount = 0;
    maxDataCount = 0xFFFF;
    maxSetupCount = 0;
    setupCount = 2;
    name = "\\PIPE\\";
}

int TransTransactNamedPipe::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    writeInt2(pipeFid, dst, dstIndex + 2);
    return 4;
}

int TransTransactNamedPipe::writeDataWireFormat(Bytes dst, int dstIndex) {
    return pipedata::write(pipeData_, dst, dstIndex, "TransTransactNamedPipe");
}

std::string TransTransactNamedPipe::toString() const {
    return "TransTransactNamedPipe[" + CifsCmdTransaction::toString() + ",pipeFid=" + std::to_string(pipeFid) + "]";
}

std::string TransTransactNamedPipeResponse::toString() const {
    return "TransTransactNamedPipeResponse[" + CifsCmdTransactionResponse::toString() + "]";
}

}  // namespace rivorido
