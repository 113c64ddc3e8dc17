#pragma once
// Sequential writes to a file on a share in chunks of the negotiated send buffer (less 70
// bytes): WRITE_ANDX on servers with NT SMBs, else the old WRITE (whose 32-bit offset cannot
// reach past 4 GiB: such a write fails rather than wrapping to the start of the file). The
// WRITE_ANDX chunks of one call are kept in flight together, sent straight from the caller's
// array, and all answered before the call returns; otherwise one request and one response are
// made once and refilled per chunk. A stream serves one thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/cls/Streams.hpp"

namespace rivorido {

class CifsFile;
class CifsCmdWrite;
class CifsCmdWriteAndX;
class CifsCmdWriteAndXResponse;
class CifsCmdWriteResponse;

class CifsFileOutputStream : public cls::io::OutputStream {
public:
    explicit CifsFileOutputStream(std::string_view url);
    CifsFileOutputStream(std::string_view url, bool append);
    CifsFileOutputStream(std::string_view url, int shareAccess);
    explicit CifsFileOutputStream(std::shared_ptr<CifsFile> file);
    CifsFileOutputStream(std::shared_ptr<CifsFile> file, bool append);
    CifsFileOutputStream(std::shared_ptr<CifsFile> file, bool append, int flags);
    ~CifsFileOutputStream() override;

    using OutputStream::write;
    void write(int b) override;
    void write(std::span<const std::uint8_t> b) override;
    // Named-pipe streams wait for the pipe here first.
    virtual void write(std::span<const std::uint8_t> b, int off, int len);
    // The write loop; flags bit 0 marks the start of a pipe message.
    virtual void writeDirect(std::span<const std::uint8_t> b, int off, int len, int flags);
    bool isOpen() const;
    void close() override;

    std::int64_t position() const noexcept { return fp; }
    int chunkSize() const noexcept { return writeSize; }

protected:
    void ensureOpen();
    // One request at a time, the reused request and response.
    void writeSequential(std::span<const std::uint8_t> b, int off, int len, int flags);
    // Several WRITE_ANDX in flight, sent straight from b; false when the rest must go
    // sequentially (a referral, or a server that wrote less than a chunk).
    bool writePipelined(std::span<const std::uint8_t> b, int& off, int& len);

    std::shared_ptr<CifsFile> file;
    bool append = false;
    std::int64_t fp = 0;
    int writeSize = 0;
    int openFlags = 0;
    int access = 0;
    bool useNTSmbs = false;
    std::unique_ptr<CifsCmdWriteAndX> reqx;
    std::unique_ptr<CifsCmdWriteAndXResponse> rspx;
    std::unique_ptr<CifsCmdWrite> req;
    std::unique_ptr<CifsCmdWriteResponse> rsp;
    bool closed = false;
};

}  // namespace rivorido
