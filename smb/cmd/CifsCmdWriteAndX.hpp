#pragma once
// SMB_COM_WRITE_ANDX (0x2F): writes len bytes of the caller's array at a 64-bit offset. The
// data is aligned to 4 bytes from the header with 0xEE pad bytes. A READ_ANDX or a CLOSE may
// ride behind it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdWriteAndX : public AndXServerMessageBlock {
public:
    CifsCmdWriteAndX();
    CifsCmdWriteAndX(int fid, std::int64_t offset, int remaining, std::span<const std::uint8_t> b, int off, int len,
                     std::shared_ptr<ServerMessageBlock> andx);

    // Refills a reused request; the old signature is dropped so the next send signs afresh.
    // cls::IllegalArgumentException when b[off, off + len) is not inside b or len exceeds
    // the 16-bit data length.
    void setParam(int fid, std::int64_t offset, int remaining, std::span<const std::uint8_t> b, int off, int len);

    // A chained READ_ANDX below "rivorido.smb.client.WriteAndX.ReadAndX", a CLOSE below
    // "rivorido.smb.client.WriteAndX.Close" (both default 1); nothing else.
    int getBatchLimit(int command) override;

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int fid = 0;
    std::int64_t offset = 0;
    int remaining = 0;
    // 8 marks the first write of a named pipe message.
    int writeMode = 0;
    int dataLength = 0;
    int dataOffset = 0;
    int pad = 0;
    // Not owned: the caller keeps it alive until the request is sent.
    std::span<const std::uint8_t> b;
    int off = 0;
    // Set by the transport while it encodes: the data is left out of the encoded message (its
    // room is skipped) because it is sent from b directly.
    bool dataByReference = false;
};

}  // namespace rivorido
