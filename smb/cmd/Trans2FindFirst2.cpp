#include "smb/cmd/Trans2FindFirst2.hpp"

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/Hexdump.hpp"

namespace rivorido {

int Trans2FindFirst2::LIST_SIZE() {
    static const int v = Config::getInt(config::SMB_CLIENT_LIST_SIZE, config::SMB_CLIENT_LIST_SIZE_DEFAULT);
    return v;
}

int Trans2FindFirst2::LIST_COUNT() {
    static const int v = Config::getInt(config::SMB_CLIENT_LIST_COUNT, config::SMB_CLIENT_LIST_COUNT_DEFAULT);
    return v;
}

Trans2FindFirst2::Trans2FindFirst2(std::string filename, std::string wc, int attrs)
    : searchAttributes(attrs & 0x37), wildcard(std::move(wc)) {
    path = filename == "\\" ? filename : filename + "\\";
    command = SMB_COM_TRANSACTION2;
    subCommand = TRANS2_FIND_FIRST2;
    totalDataCount = 0;
    maxParameterCount = 10;
    maxDataCount = LIST_SIZE();
    maxSetupCount = 0;
}

int Trans2FindFirst2::writeSetupWireFormat(Bytes dst, int dstIndex) {
    putByte(subCommand, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    return 2;
}

int Trans2FindFirst2::writeParametersWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    writeInt2(searchAttributes, dst, dstIndex);
    writeInt2(LIST_COUNT(), dst, dstIndex + 2);
    writeInt2(flags, dst, dstIndex + 4);
    writeInt2(informationLevel, dst, dstIndex + 6);
    writeInt4(searchStorageType, dst, dstIndex + 8);
    dstIndex += 12;
    dstIndex += writeString(path.value_or("") + wildcard, dst, dstIndex);
    return dstIndex - start;
}

std::string Trans2FindFirst2::toString() const {
    return "Trans2FindFirst2[" + CifsCmdTransaction::toString() + ",searchAttributes=0x" +
           util::Hexdump::toHexString(searchAttributes, 2) + ",searchCount=" + std::to_string(LIST_COUNT()) +
           ",flags=0x" + util::Hexdump::toHexString(flags, 2) + ",informationLevel=0x" +
           util::Hexdump::toHexString(informationLevel, 3) + ",searchStorageType=" + std::to_string(searchStorageType) +
           ",filename=" + path.value_or("") + "]";
}

}  // namespace rivorido
