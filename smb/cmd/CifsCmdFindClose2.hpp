#pragma once
// SMB_COM_FIND_CLOSE2 (0x34): ends a folder search. Its answer carries nothing.
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdFindClose2 : public ServerMessageBlock {
public:
    explicit CifsCmdFindClose2(int sid);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes, int) override { return 0; }
    int readParameterWordsWireFormat(CBytes, int) override { return 0; }
    int readBytesWireFormat(CBytes, int) override { return 0; }

    std::string toString() const override;

    int sid;
};

}  // namespace rivorido
