#include "smb/cmd/CifsCmdQueryInformationResponse.hpp"

#include "smb/cmd/CifsCmdFileCodec.hpp"

namespace rivorido {

CifsCmdQueryInformationResponse::CifsCmdQueryInformationResponse(std::int64_t offset)
    : serverTimeZoneOffset(offset) {
    command = SMB_COM_QUERY_INFORMATION;
}

int CifsCmdQueryInformationResponse::writeParameterWordsWireFormat(Bytes, int) { return 0; }
int CifsCmdQueryInformationResponse::writeBytesWireFormat(Bytes, int) { return 0; }

int CifsCmdQueryInformationResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    if (wordCount == 0) return 0;
    constexpr int kOwn = 20;
    if (wordCount * 2 < kOwn) malformed("QUERY_INFORMATION word count " + std::to_string(wordCount));
    requireInside(src, srcIndex, kOwn, "QUERY_INFORMATION parameters");
    fileAttributes = readInt2(src, srcIndex);
    lastWriteTime = readUTime(src, srcIndex + 2);
    fileSize = static_cast<std::uint32_t>(readInt4(src, srcIndex + 6));
    return kOwn;
}

int CifsCmdQueryInformationResponse::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdQueryInformationResponse::toString() const {
    return "CifsCmdQueryInformationResponse[" + ServerMessageBlock::toString() +
           ",fileAttributes=" + filecmd::hex(fileAttributes, 4) + ",lastWriteTime=" + filecmd::dateText(lastWriteTime) +
           ",fileSize=" + std::to_string(fileSize) + "]";
}

}  // namespace rivorido
