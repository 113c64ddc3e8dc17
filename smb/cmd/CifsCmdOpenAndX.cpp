#include "smb/cmd/CifsCmdOpenAndX.hpp"

#include "net/ConfigKeys.hpp"
#include "smb/cmd/CifsCmdFileCodec.hpp"

namespace rivorido {

CifsCmdOpenAndX::CifsCmdOpenAndX(std::string fileName, int access, int openFlags,
                                 std::shared_ptr<ServerMessageBlock> chained)
    : AndXServerMessageBlock(std::move(chained)) {
    path = std::move(fileName);
    command = SMB_COM_OPEN_ANDX;
    // Modes: 0 read, 2 read-write. Write-only opens still read (1 -> 0), 3 becomes read-write.
    desiredAccess = access & 0x3;
    if (desiredAccess == 0x3) desiredAccess = 0x2;
    desiredAccess = (desiredAccess | SHARING_DENY_NONE) & ~0x1;
    openFunction = filecmd::openFunction(openFlags);
}

int CifsCmdOpenAndX::getBatchLimit(int cmd) {
    static const int read = filecmd::batchSetting(config::OPEN_AND_X_READ_AND_X, 1);
    return cmd == SMB_COM_READ_ANDX ? read : 0;
}

int CifsCmdOpenAndX::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    writeInt2(flags, dst, dstIndex);
    writeInt2(desiredAccess, dst, dstIndex + 2);
    writeInt2(searchAttributes, dst, dstIndex + 4);
    writeInt2(fileAttributes, dst, dstIndex + 6);
    creationTime = 0;
    writeInt4(creationTime, dst, dstIndex + 8);
    writeInt2(openFunction, dst, dstIndex + 12);
    writeInt4(allocationSize, dst, dstIndex + 14);
    for (int i = 0; i < 8; ++i) putByte(0, dst, dstIndex + 18 + i);
    return 26;
}

int CifsCmdOpenAndX::writeBytesWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    if (useUnicode) putByte(0, dst, dstIndex++);
    dstIndex += writeString(path.value_or(std::string()), dst, dstIndex);
    return dstIndex - start;
}

int CifsCmdOpenAndX::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdOpenAndX::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdOpenAndX::toString() const {
    return "CifsCmdOpenAndX[" + AndXServerMessageBlock::toString() + ",flags=" + filecmd::hex(flags, 2) +
           ",desiredAccess=" + filecmd::hex(desiredAccess, 4) + ",searchAttributes=" + filecmd::hex(searchAttributes, 4) +
           ",fileAttributes=" + filecmd::hex(fileAttributes, 4) + ",creationTime=" + filecmd::dateText(creationTime) +
           ",openFunction=" + filecmd::hex(openFunction, 2) + ",allocationSize=" + std::to_string(allocationSize) +
           ",fileName=" + path.value_or(std::string()) + "]";
}

}  // namespace rivorido
