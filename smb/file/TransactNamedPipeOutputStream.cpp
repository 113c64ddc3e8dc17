#include "smb/file/TransactNamedPipeOutputStream.hpp"

#include <algorithm>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "smb/cmd/CifsCmdWriteAndX.hpp"
#include "smb/cmd/CifsCmdWriteAndXResponse.hpp"
#include "smb/cmd/TransCallNamedPipe.hpp"
#include "smb/cmd/TransTransactNamedPipe.hpp"
#include "smb/cmd/TransWaitNamedPipe.hpp"
#include "smb/file/CifsNamedPipe.hpp"
#include "smb/file/TransactNamedPipeInputStream.hpp"

namespace rivorido {

namespace {

// Largest single pipe write: one DCE/RPC fragment.
constexpr int kMaxPipeWrite = 4280;
constexpr int kMessageStart = 0x08;

}  // namespace

TransactNamedPipeOutputStream::TransactNamedPipeOutputStream(CifsNamedPipe& pipe)
    : pipe_(pipe),
      path_(pipe.getUncPath()),
      dcePipe_((pipe.pipeType & CifsNamedPipe::PIPE_TYPE_DCE_TRANSACT) == CifsNamedPipe::PIPE_TYPE_DCE_TRANSACT) {
    pipe_.open(pipe_.openFlags());
}

void TransactNamedPipeOutputStream::write(int b) {
    const std::uint8_t tmp[1] = {static_cast<std::uint8_t>(b)};
    write(tmp, 0, 1);
}

void TransactNamedPipeOutputStream::write(std::span<const std::uint8_t> b, int off, int len) {
    if (len < 0) len = 0;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IndexOutOfBoundsException("write range outside its array");
    if ((pipe_.pipeType & CifsNamedPipe::PIPE_TYPE_CALL) != 0) {
        TransWaitNamedPipe wait("\\pipe" + path_);
        TransWaitNamedPipeResponse waited;
        pipe_.send(wait, &waited);
        TransCallNamedPipe call("\\pipe" + path_, b, off, len);
        TransCallNamedPipeResponse answer(pipe_.getNamedPipeInputStream());
        pipe_.send(call, &answer);
    } else if ((pipe_.pipeType & CifsNamedPipe::PIPE_TYPE_TRANSACT) != 0) {
        ensureOpen();
        TransTransactNamedPipe request(pipe_.getFid(), b, off, len);
        if (dcePipe_) request.maxDataCount = 1024;
        TransTransactNamedPipeResponse answer(pipe_.getNamedPipeInputStream());
        pipe_.send(request, &answer);
    } else {
        writeDirect(b, off, len, 0);
    }
}

void TransactNamedPipeOutputStream::writeDirect(std::span<const std::uint8_t> b, int off, int len, int flags) {
    if (len <= 0) return;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IndexOutOfBoundsException("write range outside its array");
    ensureOpen();
    int done = 0;
    while (done < len) {
        const int w = std::min(len - done, kMaxPipeWrite);
        CifsCmdWriteAndX request(pipe_.getFid(), 0, len - done, b, off + done, w, nullptr);
        if ((flags & 1) != 0 && done == 0) {
            request.remaining = len;
            request.writeMode = kMessageStart;
        }
        CifsCmdWriteAndXResponse answer;
        pipe_.send(request, &answer);
        const int n = static_cast<int>(answer.count);
        if (n <= 0) throw cls::io::IOException("Named pipe write made no progress");
        done += std::min(n, w);
    }
}

void TransactNamedPipeOutputStream::ensureOpen() {
    if (!pipe_.isOpen()) {
        pipe_.open(pipe_.openFlags());
        closed_ = false;
    }
}

bool TransactNamedPipeOutputStream::isOpen() const { return !closed_ && pipe_.isOpen(); }

void TransactNamedPipeOutputStream::close() {
    closed_ = true;
    pipe_.close();
}

}  // namespace rivorido
