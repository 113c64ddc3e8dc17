#pragma once
// TRANS_PEEK_NAMED_PIPE: how many bytes a pipe holds and the state of its server end.
#include <string>

#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class TransPeekNamedPipe : public CifsCmdTransaction {
public:
    TransPeekNamedPipe(std::string pipeName, int fid);

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    int writeParametersWireFormat(Bytes, int) override { return 0; }
    int writeDataWireFormat(Bytes, int) override { return 0; }
    std::string toString() const override;

    int fid;
};

class TransPeekNamedPipeResponse : public CifsCmdTransactionResponse {
public:
    static constexpr int STATUS_DISCONNECTED = 1;
    static constexpr int STATUS_LISTENING = 2;
    static constexpr int STATUS_CONNECTION_OK = 3;
    static constexpr int STATUS_SERVER_END_CLOSED = 4;

    TransPeekNamedPipeResponse() = default;

    // Malformed message when fewer than the 6 parameter bytes came.
    int readParametersWireFormat(CBytes buffer, int bufferIndex, int len) override;
    int readDataWireFormat(CBytes, int, int) override { return 0; }
    std::string toString() const override;

    int available = 0;
    // status: the base's field, one of the constants above.
};

}  // namespace rivorido
