#pragma once
// SMB_COM_QUERY_INFORMATION (0x08): attributes, last write time and size of a path on servers
// without NT SMBs.
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdQueryInformation : public ServerMessageBlock {
public:
    explicit CifsCmdQueryInformation(std::string filename);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;
};

}  // namespace rivorido
