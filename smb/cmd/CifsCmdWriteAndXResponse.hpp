#pragma once
// Answer to SMB_COM_WRITE_ANDX: how many bytes the server took.
#include <cstdint>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdWriteAndXResponse : public AndXServerMessageBlock {
public:
    CifsCmdWriteAndXResponse();

    // Clears the count of a previous answer first: a reused response never reports stale progress.
    int decode(CBytes src, int srcIndex) override;

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    // Unsigned 16 bits.
    std::int64_t count = 0;
};

}  // namespace rivorido
