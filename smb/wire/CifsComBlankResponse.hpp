#pragma once
// The message with no body: the transport's lookup key, the interim answer of a fragmented
// transaction and the answer of commands that carry nothing back.
#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsComBlankResponse : public ServerMessageBlock {
public:
    CifsComBlankResponse() = default;

    int writeParameterWordsWireFormat(Bytes, int) override { return 0; }
    int writeBytesWireFormat(Bytes, int) override { return 0; }
    int readParameterWordsWireFormat(CBytes, int) override { return 0; }
    int readBytesWireFormat(CBytes, int) override { return 0; }

    std::string toString() const override;
};

}  // namespace rivorido
