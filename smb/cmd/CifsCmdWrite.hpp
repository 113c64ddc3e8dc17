#pragma once
// SMB_COM_WRITE (0x0B): the write of servers without NT SMBs; 32-bit offsets only. A count of
// 0 sets the file's size to the offset.
#include <cstdint>
#include <span>
#include <string>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdWrite : public ServerMessageBlock {
public:
    CifsCmdWrite();
    CifsCmdWrite(int fid, std::int64_t offset, int remaining, std::span<const std::uint8_t> b, int off, int count);

    // Refills a reused request (the offset's low 32 bits) and drops the old signature.
    // cls::IllegalArgumentException when b[off, off + count) is not inside b or count exceeds
    // 16 bits.
    void setParam(int fid, std::int64_t offset, int remaining, std::span<const std::uint8_t> b, int off, int count);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int fid = 0;
    int count = 0;
    int offset = 0;
    int remaining = 0;
    // Not owned: the caller keeps it alive until the request is sent.
    std::span<const std::uint8_t> b;
    int off = 0;
};

}  // namespace rivorido
