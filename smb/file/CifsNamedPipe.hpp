#pragma once
// A named pipe on a server's IPC$ share: a CifsFile of type named pipe that carries a pipe type
// and hands out one input and one output stream, made on first request and then kept. Transact
// and call pipes get the transaction streams, every other pipe the plain file streams.
//
// Make it with std::make_shared: its streams hold it. They are kept by the pipe too, so an owner
// that is done with the pipe calls releaseStreams (closing the output stream does not).
#include <memory>
#include <mutex>
#include <string_view>

#include "smb/file/CifsFile.hpp"

namespace rivorido {

class CifsFileInputStream;
class CifsFileOutputStream;

class CifsNamedPipe : public CifsFile {
public:
    static constexpr int PIPE_TYPE_RDONLY = 1;
    static constexpr int PIPE_TYPE_WRONLY = 2;
    static constexpr int PIPE_TYPE_RDWR = 3;
    static constexpr int PIPE_TYPE_CALL = 0x0100;
    static constexpr int PIPE_TYPE_TRANSACT = 0x0200;
    static constexpr int PIPE_TYPE_DCE_TRANSACT = 0x0600;

    // pipeType: the low 16 bits are flags, the high 16 the access mask of the open.
    CifsNamedPipe(std::string_view url, int pipeType);
    CifsNamedPipe(std::string_view url, int pipeType, Auth auth);
    CifsNamedPipe(const brivex::net::URL& url, int pipeType, Auth auth);
    ~CifsNamedPipe() override;

    bool isNamedPipe() const override { return true; }

    std::shared_ptr<CifsFileInputStream> getNamedPipeInputStream();
    std::shared_ptr<CifsFileOutputStream> getNamedPipeOutputStream();
    // Drops the pipe's hold on its streams.
    void releaseStreams();

    // pipeType without the CALL and TRANSACT bits, with O_EXCL: 0x019F0603 gives 0x019F0023.
    int openFlags() const noexcept { return (pipeType & ~0xFF00) | O_EXCL; }
    // Transact or call pipes use the ring; the others plain reads and writes.
    bool usesTransactions() const noexcept { return (pipeType & (PIPE_TYPE_CALL | PIPE_TYPE_TRANSACT)) != 0; }

    const int pipeType;

private:
    std::shared_ptr<CifsNamedPipe> self();

    std::mutex lock_;
    std::shared_ptr<CifsFileInputStream> pipeIn_;
    std::shared_ptr<CifsFileOutputStream> pipeOut_;
};

}  // namespace rivorido
