#include "smb/cmd/CifsCmdOpenAndXResponse.hpp"

namespace rivorido {

CifsCmdOpenAndXResponse::CifsCmdOpenAndXResponse() { command = SMB_COM_OPEN_ANDX; }

int CifsCmdOpenAndXResponse::writeParameterWordsWireFormat(Bytes, int) { return 0; }
int CifsCmdOpenAndXResponse::writeBytesWireFormat(Bytes, int) { return 0; }

int CifsCmdOpenAndXResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    constexpr int kOwn = 26;
    if (wordCount * 2 - 4 < kOwn) malformed("OPEN_ANDX word count " + std::to_string(wordCount));
    requireInside(src, srcIndex, kOwn, "OPEN_ANDX parameters");
    fid = readInt2(src, srcIndex);
    fileAttributes = readInt2(src, srcIndex + 2);
    lastWriteTime = readUTime(src, srcIndex + 4);
    dataSize = readInt4(src, srcIndex + 8);
    grantedAccess = readInt2(src, srcIndex + 12);
    fileType = readInt2(src, srcIndex + 14);
    deviceState = readInt2(src, srcIndex + 16);
    action = readInt2(src, srcIndex + 18);
    serverFid = readInt4(src, srcIndex + 20);
    return kOwn;
}

int CifsCmdOpenAndXResponse::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdOpenAndXResponse::toString() const {
    return "CifsCmdOpenAndXResponse[" + AndXServerMessageBlock::toString() + ",fid=" + std::to_string(fid) +
           ",fileAttributes=" + std::to_string(fileAttributes) + ",lastWriteTime=" + std::to_string(lastWriteTime) +
           ",dataSize=" + std::to_string(dataSize) + ",grantedAccess=" + std::to_string(grantedAccess) +
           ",fileType=" + std::to_string(fileType) + ",deviceState=" + std::to_string(deviceState) +
           ",action=" + std::to_string(action) + ",serverFid=" + std::to_string(serverFid) + "]";
}

}  // namespace rivorido
