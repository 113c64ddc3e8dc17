#pragma once
// The input side of a named pipe. For transact and call pipes the replies of the pipe's
// transactions land in a ring that read takes from; readDirect reads the pipe file itself
// (READ_ANDX). Pipes of neither kind read the file directly with read too.
#include <cstdint>
#include <span>

#include "smb/cmd/NamedPipeReceiver.hpp"
#include "smb/file/PipeRing.hpp"

namespace rivorido {

class CifsNamedPipe;

class TransactNamedPipeInputStream : public NamedPipeReceiver {
public:
    // Connects the pipe's tree; does not open the pipe. The pipe outlives its streams.
    explicit TransactNamedPipeInputStream(CifsNamedPipe& pipe);

    // One byte, 0 to 255; -1 at the end of a plain pipe.
    int read();
    int read(std::span<std::uint8_t> b) { return read(b, 0, static_cast<int>(b.size())); }
    // Waits up to the response time-out for reply data: cls::io::IOException when none came.
    int read(std::span<std::uint8_t> b, int off, int len);
    // 0: a transact pipe has nothing to peek at.
    int available() const;
    // READ_ANDX on the open pipe, until len bytes came or a read returned less than it asked
    // for; -1 when the first read brought nothing or the pipe is broken.
    int readDirect(std::span<std::uint8_t> b, int off, int len);
    int dce_read(std::span<std::uint8_t> b, int off, int len) { return readDirect(b, off, len); }

    void receiveReply(std::span<const std::uint8_t> data) override { ring_.receive(data); }
    const PipeRing& ring() const noexcept { return ring_; }

private:
    CifsNamedPipe& pipe_;
    PipeRing ring_;
};

}  // namespace rivorido
