#pragma once
// Answer to SMB_COM_OPEN_ANDX.
#include <cstdint>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdOpenAndXResponse : public AndXServerMessageBlock {
public:
    CifsCmdOpenAndXResponse();

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    // Malformed when fewer than the 26 own bytes are announced.
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int fid = 0;
    int fileAttributes = 0;
    int dataSize = 0;
    int grantedAccess = 0;
    int fileType = 0;
    int deviceState = 0;
    int action = 0;
    int serverFid = 0;
    std::int64_t lastWriteTime = 0;
};

}  // namespace rivorido
