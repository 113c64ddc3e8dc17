#pragma once
// SMB_COM_CLOSE (0x04): closes an open file and optionally sets its last write time.
#include <cstdint>
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdClose : public ServerMessageBlock {
public:
    // lastWriteTime in milliseconds since 1970; 0 or -1 leave the time to the server.
    CifsCmdClose(int fid, std::int64_t lastWriteTime);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int fid = 0;
    std::int64_t lastWriteTime = 0;
};

}  // namespace rivorido
