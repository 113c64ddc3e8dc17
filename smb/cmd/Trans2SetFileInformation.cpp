#include "smb/cmd/Trans2SetFileInformation.hpp"

namespace rivorido {

Trans2SetFileInformation::Trans2SetFileInformation(int f, int attrs, std::int64_t create, std::int64_t lastWrite)
    : Trans2SetFileInformation(f, SMB_FILE_BASIC_INFO) {
    attributes = attrs;
    createTime = create;
    lastWriteTime = lastWrite;
}

Trans2SetFileInformation::Trans2SetFileInformation(int f, int level)
    : fid(f), infoLevel(level), attributes(0), createTime(0), lastWriteTime(0) {
    command = SMB_COM_TRANSACTION2;
    subCommand = TRANS2_SET_FILE_INFORMATION;
    maxParameterCount = 6;
    maxDataCount = 0;
    maxSetupCount = 0;
}

int Trans2SetFileInformation::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    return 2;
}

int Trans2SetFileInformation::writeParametersWireFormat(Bytes dst, int dstIndex) {
    writeInt2(fid, dst, dstIndex);
    writeInt2(infoLevel, dst, dstIndex + 2);
    writeInt2(0, dst, dstIndex + 4);
    return 6;
}

int Trans2SetFileInformation::writeDataWireFormat(Bytes dst, int dstIndex) {
    writeTime(createTime, dst, dstIndex);
    writeInt8(0, dst, dstIndex + 8);
    writeTime(lastWriteTime, dst, dstIndex + 16);
    writeInt8(0, dst, dstIndex + 24);
    writeInt2(0x80 | attributes, dst, dstIndex + 32);
    writeInt4(0, dst, dstIndex + 34);
    writeInt2(0, dst, dstIndex + 38);
    return 40;
}

std::string Trans2SetFileInformation::toString() const {
    return "Trans2SetFileInformation[" + CifsCmdTransaction::toString() + ",fid=" + std::to_string(fid) + "]";
}

}  // namespace rivorido
