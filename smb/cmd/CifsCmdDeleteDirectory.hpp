#pragma once
// SMB_COM_DELETE_DIRECTORY (0x01): removes an empty directory.
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdDeleteDirectory : public ServerMessageBlock {
public:
    explicit CifsCmdDeleteDirectory(std::string directoryName);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;
};

}  // namespace rivorido
