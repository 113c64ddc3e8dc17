#pragma once
// SMB_COM_CREATE_DIRECTORY (0x00): creates a directory.
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdCreateDirectory : public ServerMessageBlock {
public:
    explicit CifsCmdCreateDirectory(std::string directoryName);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;
};

}  // namespace rivorido
