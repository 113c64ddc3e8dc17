#pragma once
// TRANS_WAIT_NAMED_PIPE: waits until an instance of the named pipe is free.
#include <string>

#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class TransWaitNamedPipe : public CifsCmdTransaction {
public:
    explicit TransWaitNamedPipe(std::string pipeName);

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    int writeParametersWireFormat(Bytes, int) override { return 0; }
    int writeDataWireFormat(Bytes, int) override { return 0; }
    std::string toString() const override;
};

class TransWaitNamedPipeResponse : public CifsCmdTransactionResponse {
public:
    int readParametersWireFormat(CBytes, int, int) override { return 0; }
    int readDataWireFormat(CBytes, int, int) override { return 0; }
    std::string toString() const override;
};

}  // namespace rivorido
