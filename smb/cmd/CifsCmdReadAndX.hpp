#pragma once
// SMB_COM_READ_ANDX (0x2E): reads up to maxCount bytes of an open file at a 64-bit offset.
// A CLOSE may ride behind it.
#include <cstdint>
#include <memory>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdReadAndX : public AndXServerMessageBlock {
public:
    CifsCmdReadAndX();
    CifsCmdReadAndX(int fid, std::int64_t offset, int maxCount, std::shared_ptr<ServerMessageBlock> andx);

    // Refills the request for the next chunk; minCount follows maxCount.
    void setParam(int fid, std::int64_t offset, int maxCount);

    // A chained CLOSE below "rivorido.smb.client.ReadAndX.Close" (default 1); nothing else.
    int getBatchLimit(int command) override;

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int fid = 0;
    std::int64_t offset = 0;
    int maxCount = 0;
    int minCount = 0;
    // -1: wait as long as the server likes (sent as 0xFFFFFFFF).
    int openTimeout = -1;
    int remaining = 0;
};

}  // namespace rivorido
