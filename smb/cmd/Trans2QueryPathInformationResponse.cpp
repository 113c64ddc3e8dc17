#include "smb/cmd/Trans2QueryPathInformationResponse.hpp"

#include "net/Hexdump.hpp"
#include "smb/cmd/CifsCmdFileCodec.hpp"
#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

std::string SmbQueryFileBasicInfo::toString() const {
    return "SmbQueryFileBasicInfo[createTime=" + filecmd::dateText(createTime) +
           ",lastAccessTime=" + filecmd::dateText(lastAccessTime) + ",lastWriteTime=" + filecmd::dateText(lastWriteTime) +
           ",changeTime=" + filecmd::dateText(changeTime) + ",attributes=0x" + util::Hexdump::toHexString(attributes, 4) +
           "]";
}

std::string SmbQueryFileStandardInfo::toString() const {
    return "SmbQueryInfoStandard[allocationSize=" + std::to_string(allocationSize) +
           ",endOfFile=" + std::to_string(endOfFile) + ",numberOfLinks=" + std::to_string(numberOfLinks) +
           ",deletePending=" + (deletePending ? "true" : "false") + ",directory=" + (directory ? "true" : "false") + "]";
}

Trans2QueryPathInformationResponse::Trans2QueryPathInformationResponse(int level) : informationLevel(level) {
    command = SMB_COM_TRANSACTION2;
    subCommand = CifsCmdTransaction::TRANS2_QUERY_PATH_INFORMATION;
}

int Trans2QueryPathInformationResponse::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    switch (informationLevel) {
        case SMB_QUERY_FILE_BASIC_INFO: {
            if (len < 34) malformed("basic information of " + std::to_string(len) + " bytes");
            requireInside(buffer, bufferIndex, 34, "basic information");
            auto i = std::make_unique<SmbQueryFileBasicInfo>();
            i->createTime = readTime(buffer, bufferIndex);
            i->lastAccessTime = readTime(buffer, bufferIndex + 8);
            i->lastWriteTime = readTime(buffer, bufferIndex + 16);
            i->changeTime = readTime(buffer, bufferIndex + 24);
            i->attributes = readInt2(buffer, bufferIndex + 32);
            info = std::move(i);
            return 34;
        }
        case SMB_QUERY_FILE_STANDARD_INFO: {
            if (len < 22) malformed("standard information of " + std::to_string(len) + " bytes");
            requireInside(buffer, bufferIndex, 22, "standard information");
            auto i = std::make_unique<SmbQueryFileStandardInfo>();
            i->allocationSize = readInt8(buffer, bufferIndex);
            i->endOfFile = readInt8(buffer, bufferIndex + 8);
            i->numberOfLinks = readInt4(buffer, bufferIndex + 16);
            i->deletePending = readByte(buffer, bufferIndex + 20) != 0;
            i->directory = readByte(buffer, bufferIndex + 21) != 0;
            info = std::move(i);
            return 22;
        }
        default:
            return 0;
    }
}

std::string Trans2QueryPathInformationResponse::toString() const {
    return "Trans2QueryPathInformationResponse[" + CifsCmdTransactionResponse::toString() + "]";
}

}  // namespace rivorido
