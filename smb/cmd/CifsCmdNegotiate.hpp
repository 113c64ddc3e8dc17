#pragma once
// SMB_COM_NEGOTIATE (0x72): offers the one dialect "NT LM 0.12".
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdNegotiate : public ServerMessageBlock {
public:
    // Buffer format 2, "NT LM 0.12", a zero byte.
    static const std::string& DIALECTS();

    explicit CifsCmdNegotiate(int flags2);

    int writeParameterWordsWireFormat(Bytes, int) override { return 0; }
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes, int) override { return 0; }
    int readBytesWireFormat(CBytes, int) override { return 0; }

    std::string toString() const override;
};

}  // namespace rivorido
