#include "smb/cmd/CifsCmdReadAndX.hpp"

#include "net/ConfigKeys.hpp"
#include "smb/cmd/CifsCmdFileCodec.hpp"

namespace rivorido {

CifsCmdReadAndX::CifsCmdReadAndX() { command = SMB_COM_READ_ANDX; }

CifsCmdReadAndX::CifsCmdReadAndX(int f, std::int64_t off, int max, std::shared_ptr<ServerMessageBlock> chained)
    : AndXServerMessageBlock(std::move(chained)) {
    command = SMB_COM_READ_ANDX;
    setParam(f, off, max);
}

void CifsCmdReadAndX::setParam(int f, std::int64_t off, int max) {
    fid = f;
    offset = off;
    maxCount = minCount = max;
}

int CifsCmdReadAndX::getBatchLimit(int cmd) {
    static const int close = filecmd::batchSetting(config::READ_AND_X_CLOSE, 1);
    return cmd == SMB_COM_CLOSE ? close : 0;
}

int CifsCmdReadAndX::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    writeInt2(fid, dst, dstIndex);
    writeInt4(offset, dst, dstIndex + 2);
    writeInt2(maxCount, dst, dstIndex + 6);
    writeInt2(minCount, dst, dstIndex + 8);
    writeInt4(openTimeout, dst, dstIndex + 10);
    writeInt2(remaining, dst, dstIndex + 14);
    writeInt4(offset >> 32, dst, dstIndex + 16);
    return 20;
}

int CifsCmdReadAndX::writeBytesWireFormat(Bytes, int) { return 0; }
int CifsCmdReadAndX::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdReadAndX::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdReadAndX::toString() const {
    return "CifsCmdReadAndX[" + AndXServerMessageBlock::toString() + ",fid=" + std::to_string(fid) +
           ",offset=" + std::to_string(offset) + ",maxCount=" + std::to_string(maxCount) +
           ",minCount=" + std::to_string(minCount) + ",openTimeout=" + std::to_string(openTimeout) +
           ",remaining=" + std::to_string(remaining) + ",offset=" + std::to_string(offset) + "]";
}

}  // namespace rivorido
