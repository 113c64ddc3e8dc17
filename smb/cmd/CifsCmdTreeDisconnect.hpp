#pragma once
// SMB_COM_TREE_DISCONNECT (0x71): no parameter words, no bytes; the tree identifier in the
// header says which tree goes.
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdTreeDisconnect : public ServerMessageBlock {
public:
    CifsCmdTreeDisconnect();

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;
};

}  // namespace rivorido
