#include "smb/cmd/CifsCmdWrite.hpp"

#include "platform/cls/Exceptions.hpp"
#include "smb/cmd/CifsCmdFileCodec.hpp"

namespace rivorido {

CifsCmdWrite::CifsCmdWrite() { command = SMB_COM_WRITE; }

CifsCmdWrite::CifsCmdWrite(int f, std::int64_t at, int rem, std::span<const std::uint8_t> data, int o, int n)
    : CifsCmdWrite() {
    setParam(f, at, rem, data, o, n);
}

void CifsCmdWrite::setParam(int f, std::int64_t at, int rem, std::span<const std::uint8_t> data, int o, int n) {
    if (o < 0 || n < 0 || n > 0xFFFF || static_cast<std::int64_t>(o) + n > static_cast<std::int64_t>(data.size())) {
        throw cls::IllegalArgumentException("write of " + std::to_string(n) + " bytes at " + std::to_string(o) +
                                            " of " + std::to_string(data.size()));
    }
    fid = f;
    offset = static_cast<int>(static_cast<std::uint32_t>(at & 0xFFFFFFFF));
    remaining = rem;
    b = data;
    off = o;
    count = n;
    digest.reset();
}

int CifsCmdWrite::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    writeInt2(fid, dst, dstIndex);
    writeInt2(count, dst, dstIndex + 2);
    writeInt4(offset, dst, dstIndex + 4);
    writeInt2(remaining, dst, dstIndex + 8);
    return 10;
}

int CifsCmdWrite::writeBytesWireFormat(Bytes dst, int dstIndex) {
    putByte(0x01, dst, dstIndex);  // data block
    writeInt2(count, dst, dstIndex + 1);
    filecmd::copyInto(b, off, count, dst, dstIndex + 3);
    return 3 + count;
}

int CifsCmdWrite::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdWrite::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdWrite::toString() const {
    return "CifsCmdWrite[" + ServerMessageBlock::toString() + ",fid=" + std::to_string(fid) +
           ",count=" + std::to_string(count) + ",offset=" + std::to_string(offset) +
           ",remaining=" + std::to_string(remaining) + "]";
}

}  // namespace rivorido
