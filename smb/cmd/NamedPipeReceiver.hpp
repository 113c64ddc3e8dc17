#pragma once
// Where the reply data of a pipe transaction lands (the pipe's input stream), and what the
// requests that carry pipe data and the responses that bring it back share.
#include <cstdint>
#include <memory>
#include <span>

#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class NamedPipeReceiver {
public:
    virtual ~NamedPipeReceiver() = default;
    // The whole reassembled data section of one reply; wakes one waiting reader.
    virtual void receiveReply(std::span<const std::uint8_t> data) = 0;
};

// Hands the whole data section to the receiver; with none, the data are dropped.
class NamedPipeReplyResponse : public CifsCmdTransactionResponse {
public:
    int readParametersWireFormat(CBytes, int, int) override { return 0; }
    int readDataWireFormat(CBytes buffer, int bufferIndex, int len) override;

protected:
    explicit NamedPipeReplyResponse(std::shared_ptr<NamedPipeReceiver> receiver) : receiver_(std::move(receiver)) {}

private:
    std::shared_ptr<NamedPipeReceiver> receiver_;
};

namespace pipedata {

// b[off, off + len), a negative len counting as 0; cls::IllegalArgumentException outside b.
std::span<const std::uint8_t> slice(std::span<const std::uint8_t> b, int off, int len);
// Copies the data into the transaction's data section. cls::io::IOException "<what> data too
// long for buffer" when they do not fit: a request without its data would still be answered.
int write(std::span<const std::uint8_t> data, std::span<std::uint8_t> dst, int dstIndex, const char* what);

}  // namespace pipedata

}  // namespace rivorido
