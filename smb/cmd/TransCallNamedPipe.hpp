#pragma once
// TRANS_CALL_NAMED_PIPE: opens the named pipe, writes one message, reads the answer and closes
// it, all on the server's side. The answer's data go to the pipe's input stream.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "smb/cmd/NamedPipeReceiver.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class TransCallNamedPipe : public CifsCmdTransaction {
public:
    // b[off, off + len) is not copied: it must stay alive until the request is sent.
    TransCallNamedPipe(std::string pipeName, std::span<const std::uint8_t> b, int off, int len);

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    int writeParametersWireFormat(Bytes, int) override { return 0; }
    // cls::io::IOException "TransCallNamedPipe data too long for buffer" when the data do not fit.
    int writeDataWireFormat(Bytes dst, int dstIndex) override;
    std::string toString() const override;

private:
    std::span<const std::uint8_t> pipeData_;
};

class TransCallNamedPipeResponse : public NamedPipeReplyResponse {
public:
    explicit TransCallNamedPipeResponse(std::shared_ptr<NamedPipeReceiver> receiver)
        : NamedPipeReplyResponse(std::move(receiver)) {}

    std::string toString() const override;
};

}  // namespace rivorido
