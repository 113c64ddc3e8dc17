#include "smb/cmd/TransTransactNamedPipe.hpp"

#include <cstring>

#include "platform/cls/IOExceptions.hpp"

namespace rivorido {

TransTransactNamedPipe::TransTransactNamedPipe(int fid, std::span<const std::uint8_t> b, int off, int len)
    : pipeFid(fid) {
    if (len < 0) len = 0;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IllegalArgumentException("pipe data outside its array");
    pipeData_ = b.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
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
    if (dstIndex < 0 || pipeData_.size() > dst.size() - static_cast<std::size_t>(dstIndex))
        throw cls::io::IOException("TransTransactNamedPipe data too long for buffer");
    if (!pipeData_.empty()) std::memcpy(dst.data() + dstIndex, pipeData_.data(), pipeData_.size());
    return static_cast<int>(pipeData_.size());
}

std::string TransTransactNamedPipe::toString() const {
    return "TransTransactNamedPipe[" + CifsCmdTransaction::toString() + ",pipeFid=" + std::to_string(pipeFid) + "]";
}

int TransTransactNamedPipeResponse::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    requireInside(buffer, bufferIndex, len, "pipe data");
    if (receiver_) receiver_->receiveReply(buffer.subspan(static_cast<std::size_t>(bufferIndex), static_cast<std::size_t>(len)));
    return len;
}

std::string TransTransactNamedPipeResponse::toString() const {
    return "TransTransactNamedPipeResponse[" + CifsCmdTransactionResponse::toString() + "]";
}

}  // namespace rivorido
