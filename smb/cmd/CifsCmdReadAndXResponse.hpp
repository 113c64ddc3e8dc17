#pragma once
// Answer to SMB_COM_READ_ANDX. Only its parameter words are decoded here; the transport copies
// the file data from the message straight into the caller's array at `off`.
#include <cstdint>
#include <span>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"
#include "smb/wire/SmbFraming.hpp"

namespace rivorido {

class CifsCmdReadAndXResponse : public AndXServerMessageBlock, public ReadAndXTarget {
public:
    CifsCmdReadAndXResponse();
    CifsCmdReadAndXResponse(std::span<std::uint8_t> b, int off);

    // Points the next answer's data at b[off...].
    void setParam(std::span<std::uint8_t> b, int off);

    // Clears the fields of the previous answer first, so an answer without words leaves no data.
    int decode(CBytes src, int srcIndex) override;

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    // Fails as a malformed message when the words are short, or when announced data does not
    // start right behind the byte count (at most 3 pad bytes) or does not end inside the message.
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    int readAndXDataOffset() const override { return dataOffset; }
    int readAndXDataLength() const override { return dataLength; }
    // b from off on; empty when off lies outside b.
    std::span<std::uint8_t> readAndXDestination() override;

    std::string toString() const override;

    std::span<std::uint8_t> b;
    int off = 0;
    int dataCompactionMode = 0;
    int dataLength = 0;
    int dataOffset = 0;
};

}  // namespace rivorido
