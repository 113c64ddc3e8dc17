#pragma once
// SMB_COM_RENAME (0x07): renames or moves a file or directory within one share.
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdRename : public ServerMessageBlock {
public:
    CifsCmdRename(std::string oldFileName, std::string newFileName);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int searchAttributes = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
    std::string oldFileName;
    std::string newFileName;
};

}  // namespace rivorido
