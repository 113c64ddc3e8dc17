#include "smb/cmd/Trans2SetFileRenameInformation.hpp"

#include "net/Encdec.hpp"

namespace rivorido {

Trans2SetFileRenameInformation::Trans2SetFileRenameInformation(int f, std::string name, bool replace)
    : Trans2SetFileInformation(f, FILE_RENAME_INFORMATION), newName(std::move(name)), replaceIfExists(replace) {}

int Trans2SetFileRenameInformation::writeDataWireFormat(Bytes dst, int dstIndex) {
    putByte(replaceIfExists ? 1 : 0, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    writeInt2(0, dst, dstIndex + 2);
    writeInt4(0, dst, dstIndex + 4);
    const int at = dstIndex + 12;
    const int n = useUnicode ? util::Encdec::enc_ucs2le(newName, dst, at)
                             : util::Encdec::enc_oem(newName, OEM_ENCODING(), dst, at);
    writeInt4(n, dst, dstIndex + 8);
    return 12 + n;
}

std::string Trans2SetFileRenameInformation::toString() const {
    return "Trans2SetFileRenameInformation[" + CifsCmdTransaction::toString() + ",fid=" + std::to_string(fid) +
           ",replaceIfExists=" + (replaceIfExists ? "true" : "false") + ",newName=" + newName + "]";
}

}  // namespace rivorido
