#pragma once
// The output side of a named pipe. On a transact pipe each write is one
// TRANS_TRANSACT_NAMED_PIPE whose reply lands in the input stream before write returns; on a
// call pipe a WAIT then a CALL; on any other pipe a plain write. writeDirect is the plain
// WRITE_ANDX loop.
#include <cstdint>
#include <span>
#include <string>

namespace rivorido {

class CifsNamedPipe;

class TransactNamedPipeOutputStream {
public:
    // Opens the pipe. The pipe outlives its streams.
    explicit TransactNamedPipeOutputStream(CifsNamedPipe& pipe);

    void write(int b);
    void write(std::span<const std::uint8_t> b) { write(b, 0, static_cast<int>(b.size())); }
    void write(std::span<const std::uint8_t> b, int off, int len);
    // flags 1: the bytes start a pipe message.
    void writeDirect(std::span<const std::uint8_t> b, int off, int len, int flags);

    // Opens the pipe again when it was closed or its tree reconnected.
    void ensureOpen();
    bool isOpen() const;
    // Closes the pipe's file id.
    void close();

private:
    CifsNamedPipe& pipe_;
    std::string path_;
    bool dcePipe_;
    bool closed_ = false;
};

}  // namespace rivorido
