#include "smb/cmd/Trans2FindNext2.hpp"

#include "net/Hexdump.hpp"
#include "smb/cmd/Trans2FindFirst2.hpp"

namespace rivorido {

Trans2FindNext2::Trans2FindNext2(int s, int key, std::string lastName)
    : sid(s), resumeKey(key), filename(std::move(lastName)) {
    command = SMB_COM_TRANSACTION2;
    subCommand = TRANS2_FIND_NEXT2;
    maxParameterCount = 8;
    maxDataCount = Trans2FindFirst2::LIST_SIZE();
    maxSetupCount = 0;
}

void Trans2FindNext2::reset(int key, const std::string& lastName) {
    CifsCmdTransaction::reset();
    resumeKey = key;
    filename = lastName;
    flags2 = 0;
}

int Trans2FindNext2::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    return 2;
}

int Trans2FindNext2::writeParametersWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    writeInt2(sid, dst, dstIndex);
    writeInt2(Trans2FindFirst2::LIST_COUNT(), dst, dstIndex + 2);
    writeInt2(informationLevel, dst, dstIndex + 4);
    writeInt4(resumeKey, dst, dstIndex + 6);
    writeInt2(flags, dst, dstIndex + 10);
    dstIndex += 12;
    dstIndex += writeString(filename, dst, dstIndex);
    return dstIndex - start;
}

std::string Trans2FindNext2::toString() const {
    return "Trans2FindNext2[" + CifsCmdTransaction::toString() + ",sid=" + std::to_string(sid) +
           ",searchCount=" + std::to_string(Trans2FindFirst2::LIST_COUNT()) + ",informationLevel=0x" +
           util::Hexdump::toHexString(informationLevel, 3) + ",resumeKey=0x" + util::Hexdump::toHexString(resumeKey, 4) +
           ",flags=0x" + util::Hexdump::toHexString(flags, 2) + ",filename=" + filename + "]";
}

}  // namespace rivorido
