#pragma once
// The input stream of a transact or call pipe: the replies of the pipe's transactions land in
// a ring that read takes from; readDirect reads the pipe file itself (the file stream's read).
#include <cstdint>
#include <memory>
#include <span>

#include "smb/cmd/NamedPipeReceiver.hpp"
#include "smb/file/CifsFileInputStream.hpp"
#include "smb/file/PipeRing.hpp"

namespace rivorido {

class CifsNamedPipe;

class TransactNamedPipeInputStream : public CifsFileInputStream, public NamedPipeReceiver {
public:
    // Connects the pipe's tree; does not open the pipe.
    explicit TransactNamedPipeInputStream(std::shared_ptr<CifsNamedPipe> pipe);

    using CifsFileInputStream::read;
    // One byte, 0 to 255, from the ring.
    int read() override;
    int read(std::span<std::uint8_t> b) override { return read(b, 0, static_cast<int>(b.size())); }
    // Waits up to the response time-out for reply data: cls::io::IOException when none came.
    int read(std::span<std::uint8_t> b, int off, int len);
    // 0: a transact pipe has nothing to peek at.
    int available() override;
    int dce_read(std::span<std::uint8_t> b, int off, int len) { return readDirect(b, off, len); }

    void receiveReply(std::span<const std::uint8_t> data) override { ring_.receive(data); }
    const PipeRing& ring() const noexcept { return ring_; }

private:
    PipeRing ring_;
};

}  // namespace rivorido
