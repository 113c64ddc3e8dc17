#pragma once
// SMB_COM_DELETE (0x06): deletes a file, hidden and system files included.
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdDelete : public ServerMessageBlock {
public:
    explicit CifsCmdDelete(std::string fileName);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int searchAttributes = ATTR_HIDDEN | ATTR_SYSTEM;
};

}  // namespace rivorido
