#pragma once
// The output stream of a transact or call pipe. On a transact pipe each write is one
// TRANS_TRANSACT_NAMED_PIPE whose reply lands in the input stream before write returns; on a
// call pipe a WAIT, then a CALL. writeDirect is the file stream's plain write loop.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "smb/file/CifsFileOutputStream.hpp"

namespace rivorido {

class CifsNamedPipe;

class TransactNamedPipeOutputStream : public CifsFileOutputStream {
public:
    // Opens the pipe.
    explicit TransactNamedPipeOutputStream(std::shared_ptr<CifsNamedPipe> pipe);

    using CifsFileOutputStream::write;
    void write(std::span<const std::uint8_t> b, int off, int len) override;

private:
    CifsNamedPipe& pipe_;
    std::string path_;
    bool dcePipe_;
};

}  // namespace rivorido
