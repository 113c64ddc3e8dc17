#include "smb/cmd/CifsCmdWriteAndX.hpp"

#include "net/ConfigKeys.hpp"
#include "platform/cls/Exceptions.hpp"
#include "smb/cmd/CifsCmdFileCodec.hpp"

namespace rivorido {

namespace {

// The AndX block, 24 own bytes and the byte count lie between the first own word and the bytes.
constexpr int kWordsToBytes = 24 + 2;

void checkData(std::span<const std::uint8_t> b, int off, int len) {
    if (off < 0 || len < 0 || len > 0xFFFF || static_cast<std::int64_t>(off) + len > static_cast<std::int64_t>(b.size())) {
        throw cls::IllegalArgumentException("write of " + std::to_string(len) + " bytes at " + std::to_string(off) +
                                            " of " + std::to_string(b.size()));
    }
}

}  // namespace

CifsCmdWriteAndX::CifsCmdWriteAndX() { command = SMB_COM_WRITE_ANDX; }

CifsCmdWriteAndX::CifsCmdWriteAndX(int f, std::int64_t at, int rem, std::span<const std::uint8_t> data, int o, int len,
                                   std::shared_ptr<ServerMessageBlock> chained)
    : AndXServerMessageBlock(std::move(chained)) {
    command = SMB_COM_WRITE_ANDX;
    checkData(data, o, len);
    fid = f;
    offset = at;
    remaining = rem;
    b = data;
    off = o;
    dataLength = len;
}

void CifsCmdWriteAndX::setParam(int f, std::int64_t at, int rem, std::span<const std::uint8_t> data, int o, int len) {
    checkData(data, o, len);
    fid = f;
    offset = at;
    remaining = rem;
    b = data;
    off = o;
    dataLength = len;
    digest.reset();
}

int CifsCmdWriteAndX::getBatchLimit(int cmd) {
    static const int read = filecmd::batchSetting(config::WRITE_AND_X_READ_AND_X, 1);
    static const int close = filecmd::batchSetting(config::WRITE_AND_X_CLOSE, 1);
    if (cmd == SMB_COM_READ_ANDX) return read;
    if (cmd == SMB_COM_CLOSE) return close;
    return 0;
}

int CifsCmdWriteAndX::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    dataOffset = dstIndex - headerStart + kWordsToBytes;
    pad = dataOffset % 4;
    pad = pad == 0 ? 0 : 4 - pad;
    dataOffset += pad;

    writeInt2(fid, dst, dstIndex);
    writeInt4(offset, dst, dstIndex + 2);
    for (int i = 0; i < 4; ++i) putByte(0xFF, dst, dstIndex + 6 + i);
    writeInt2(writeMode, dst, dstIndex + 10);
    writeInt2(remaining, dst, dstIndex + 12);
    putByte(0, dst, dstIndex + 14);
    putByte(0, dst, dstIndex + 15);
    writeInt2(dataLength, dst, dstIndex + 16);
    writeInt2(dataOffset, dst, dstIndex + 18);
    writeInt4(offset >> 32, dst, dstIndex + 20);
    return 24;
}

int CifsCmdWriteAndX::writeBytesWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    for (int i = 0; i < pad; ++i) putByte(0xEE, dst, dstIndex++);
    if (!dataByReference) filecmd::copyInto(b, off, dataLength, dst, dstIndex);
    return dstIndex + dataLength - start;
}

int CifsCmdWriteAndX::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdWriteAndX::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdWriteAndX::toString() const {
    return "CifsCmdWriteAndX[" + AndXServerMessageBlock::toString() + ",fid=" + std::to_string(fid) +
           ",offset=" + std::to_string(offset) + ",writeMode=" + std::to_string(writeMode) +
           ",remaining=" + std::to_string(remaining) + ",dataLength=" + std::to_string(dataLength) +
           ",dataOffset=" + std::to_string(dataOffset) + "]";
}

}  // namespace rivorido
