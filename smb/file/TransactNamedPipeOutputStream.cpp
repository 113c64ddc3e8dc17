#include "smb/file/TransactNamedPipeOutputStream.hpp"

#include "platform/cls/Exceptions.hpp"
#include "smb/cmd/TransCallNamedPipe.hpp"
#include "smb/cmd/TransTransactNamedPipe.hpp"
#include "smb/cmd/TransWaitNamedPipe.hpp"
#include "smb/file/CifsNamedPipe.hpp"
#include "smb/file/TransactNamedPipeInputStream.hpp"

namespace rivorido {

namespace {

std::shared_ptr<NamedPipeReceiver> receiverOf(CifsNamedPipe& pipe) {
    return std::dynamic_pointer_cast<NamedPipeReceiver>(pipe.getNamedPipeInputStream());
}

}  // namespace

TransactNamedPipeOutputStream::TransactNamedPipeOutputStream(std::shared_ptr<CifsNamedPipe> pipe)
    : CifsFileOutputStream(pipe, false, pipe->openFlags()),
      pipe_(*pipe),
      path_(pipe->unc.value_or("")),
      dcePipe_((pipe->pipeType & CifsNamedPipe::PIPE_TYPE_DCE_TRANSACT) == CifsNamedPipe::PIPE_TYPE_DCE_TRANSACT) {}

void TransactNamedPipeOutputStream::write(std::span<const std::uint8_t> b, int off, int len) {
    if (len < 0) len = 0;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IndexOutOfBoundsException("write range outside its array");
    if ((pipe_.pipeType & CifsNamedPipe::PIPE_TYPE_CALL) != 0) {
        TransWaitNamedPipe wait("\\pipe" + path_);
        TransWaitNamedPipeResponse waited;
        pipe_.send(wait, &waited);
        TransCallNamedPipe call("\\pipe" + path_, b, off, len);
        TransCallNamedPipeResponse answer(receiverOf(pipe_));
        pipe_.send(call, &answer);
    } else if ((pipe_.pipeType & CifsNamedPipe::PIPE_TYPE_TRANSACT) != 0) {
        ensureOpen();
        TransTransactNamedPipe request(pipe_.fid, b, off, len);
        if (dcePipe_) request.maxDataCount = 1024;
        TransTransactNamedPipeResponse answer(receiverOf(pipe_));
        pipe_.send(request, &answer);
    }
}

}  // namespace rivorido
