#pragma once
// TRANS_TRANSACT_NAMED_PIPE: writes a message to an open pipe and reads the answer in one
// transaction. The answer's data go to the pipe's input stream.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "smb/cmd/NamedPipeReceiver.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class TransTransactNamedPipe : public CifsCmdTransaction {
public:
    // b[off, off + len) is not copied: it must stay alive until the request is sent.
    TransTransactNamedPipe(int fid, std::span<const std::uint8_t> b, int off, int len);

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    int writeParametersWireFormat(Bytes, int) override { return 0; }
    // cls::io::IOException "TransTransactNamedPipe data too long for buffer" when the data do
    // not fit: a request without its data would be answered as if it had been sent.
    int writeDataWireFormat(Bytes dst, int dstIndex) override;
    std::string toString() const override;

    int pipeFid;

private:
    std::span<const std::uint8_t> pipeData_;
};

class TransTransactNamedPipeResponse : public NamedPipeReplyResponse {
public:
        explicit TransTransactNamedPipeResponse(std::shared_ptr<NamedPipeReceiver> receiver)
        : NamedPipeReplyResponse(std::move(receiver)) {}

    std::string toString() const override;
};

}  // namespace rivorido
