#include "smb/cmd/CifsCmdNTCreateAndXResponse.hpp"

#include "smb/cmd/CifsCmdFileCodec.hpp"

namespace rivorido {

CifsCmdNTCreateAndXResponse::CifsCmdNTCreateAndXResponse() { command = SMB_COM_NT_CREATE_ANDX; }

int CifsCmdNTCreateAndXResponse::writeParameterWordsWireFormat(Bytes, int) { return 0; }
int CifsCmdNTCreateAndXResponse::writeBytesWireFormat(Bytes, int) { return 0; }

int CifsCmdNTCreateAndXResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    constexpr int kOwn = 64;
    if (wordCount * 2 - 4 < kOwn) malformed("NT_CREATE_ANDX word count " + std::to_string(wordCount));
    requireInside(src, srcIndex, kOwn, "NT_CREATE_ANDX parameters");
    int i = srcIndex;
    oplockLevel = readByte(src, i);
    fid = readInt2(src, i + 1);
    createAction = readInt4(src, i + 3);
    creationTime = readTime(src, i + 7);
    lastAccessTime = readTime(src, i + 15);
    lastWriteTime = readTime(src, i + 23);
    changeTime = readTime(src, i + 31);
    extFileAttributes = readInt4(src, i + 39);
    allocationSize = readInt8(src, i + 43);
    endOfFile = readInt8(src, i + 51);
    fileType = readInt2(src, i + 59);
    deviceState = readInt2(src, i + 61);
    directory = readByte(src, i + 63) != 0;
    if (wordCount == kExtendedWordCount) isExtended = true;
    return kOwn;
}

int CifsCmdNTCreateAndXResponse::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdNTCreateAndXResponse::toString() const {
    return "CifsCmdNTCreateAndXResponse[" + AndXServerMessageBlock::toString() +
           ",oplockLevel=" + std::to_string(oplockLevel) + ",fid=" + std::to_string(fid) +
           ",createAction=" + filecmd::hex(createAction, 4) + ",creationTime=" + filecmd::dateText(creationTime) +
           ",lastAccessTime=" + filecmd::dateText(lastAccessTime) +
           ",lastWriteTime=" + filecmd::dateText(lastWriteTime) + ",changeTime=" + filecmd::dateText(changeTime) +
           ",extFileAttributes=" + filecmd::hex(extFileAttributes, 4) +
           ",allocationSize=" + std::to_string(allocationSize) + ",endOfFile=" + std::to_string(endOfFile) +
           ",fileType=" + std::to_string(fileType) + ",deviceState=" + std::to_string(deviceState) +
           ",directory=" + (directory ? "true" : "false") + "]";
}

}  // namespace rivorido
