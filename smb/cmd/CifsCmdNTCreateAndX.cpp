#include "smb/cmd/CifsCmdNTCreateAndX.hpp"

#include "net/Encdec.hpp"
#include "smb/cmd/CifsCmdFileCodec.hpp"

namespace rivorido {

CifsCmdNTCreateAndX::CifsCmdNTCreateAndX(std::string name, int flags, int access, int share, int attrs, int options,
                                         std::shared_ptr<ServerMessageBlock> chained)
    : AndXServerMessageBlock(std::move(chained)),
      extFileAttributes(attrs),
      shareAccess(share),
      createDisposition(filecmd::createDisposition(flags)) {
    path = std::move(name);
    command = SMB_COM_NT_CREATE_ANDX;
    desiredAccess = static_cast<std::uint32_t>(access) | 0x89u;
    // A directory open must not also claim to be a file.
    createOptions = (options & 0x01) == 0 ? options | 0x40 : options;
}

int CifsCmdNTCreateAndX::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    putByte(0, dst, dstIndex);
    nameLengthIndex_ = dstIndex + 1;
    writeInt2(0, dst, dstIndex + 1);
    writeInt4(flags0, dst, dstIndex + 3);
    writeInt4(rootDirectoryFid, dst, dstIndex + 7);
    writeInt4(desiredAccess, dst, dstIndex + 11);
    writeInt8(allocationSize, dst, dstIndex + 15);
    writeInt4(extFileAttributes, dst, dstIndex + 23);
    writeInt4(shareAccess, dst, dstIndex + 27);
    writeInt4(createDisposition, dst, dstIndex + 31);
    writeInt4(createOptions, dst, dstIndex + 35);
    writeInt4(impersonationLevel, dst, dstIndex + 39);
    putByte(securityFlags, dst, dstIndex + 43);
    return 44;
}

int CifsCmdNTCreateAndX::writeBytesWireFormat(Bytes dst, int dstIndex) {
    const std::string& name = path.value_or(std::string());
    const int n = writeString(name, dst, dstIndex);
    const int nameLength = useUnicode ? util::Encdec::ucs2le_units(name) * 2 : n;
    if (nameLengthIndex_ >= 0) writeInt2(nameLength, dst, nameLengthIndex_);
    return n;
}

int CifsCmdNTCreateAndX::readParameterWordsWireFormat(CBytes, int) { return 0; }
int CifsCmdNTCreateAndX::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdNTCreateAndX::toString() const {
    return "CifsCmdNTCreateAndX[" + AndXServerMessageBlock::toString() + ",flags=" + filecmd::hex(flags0, 2) +
           ",rootDirectoryFid=" + std::to_string(rootDirectoryFid) + ",desiredAccess=" + filecmd::hex(desiredAccess, 4) +
           ",allocationSize=" + std::to_string(allocationSize) +
           ",extFileAttributes=" + filecmd::hex(extFileAttributes, 4) + ",shareAccess=" + filecmd::hex(shareAccess, 4) +
           ",createDisposition=" + filecmd::hex(createDisposition, 4) +
           ",createOptions=" + filecmd::hex(createOptions, 8) +
           ",impersonationLevel=" + filecmd::hex(impersonationLevel, 4) +
           ",securityFlags=" + filecmd::hex(securityFlags, 2) + ",name=" + path.value_or(std::string()) + "]";
}

}  // namespace rivorido
