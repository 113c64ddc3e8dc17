#include "smb/cmd/TransCallNamedPipe.hpp"

#include <cstring>

#include "platform/cls/IOExceptions.hpp"

namespace rivorido {

TransCallNamedPipe::TransCallNamedPipe(std::string pipeName, std::span<const std::uint8_t> b, int off, int len) {
    if (len < 0) len = 0;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IllegalArgumentException("pipe data outside its array");
    pipeData_ = b.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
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
    if (dstIndex < 0 || pipeData_.size() > dst.size() - static_cast<std::size_t>(dstIndex))
        throw cls::io::IOException("TransCallNamedPipe data too long for buffer");
    if (!pipeData_.empty()) std::memcpy(dst.data() + dstIndex, pipeData_.data(), pipeData_.size());
    return static_cast<int>(pipeData_.size());
}

std::string TransCallNamedPipe::toString() const {
    return "TransCallNamedPipe[" + CifsCmdTransaction::toString() + ",pipeName=" + name + "]";
}

int TransCallNamedPipeResponse::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    requireInside(buffer, bufferIndex, len, "pipe data");
    if (receiver_) receiver_->receiveReply(buffer.subspan(static_cast<std::size_t>(bufferIndex), static_cast<std::size_t>(len)));
    return len;
}

std::string TransCallNamedPipeResponse::toString() const {
    return "TransCallNamedPipeResponse[" + CifsCmdTransactionResponse::toString() + "]";
}

}  // namespace rivorido
