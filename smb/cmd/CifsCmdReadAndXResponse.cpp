#include "smb/cmd/CifsCmdReadAndXResponse.hpp"

namespace rivorido {

CifsCmdReadAndXResponse::CifsCmdReadAndXResponse() { command = SMB_COM_READ_ANDX; }

CifsCmdReadAndXResponse::CifsCmdReadAndXResponse(std::span<std::uint8_t> buf, int at) : CifsCmdReadAndXResponse() {
    setParam(buf, at);
}

void CifsCmdReadAndXResponse::setParam(std::span<std::uint8_t> buf, int at) {
    b = buf;
    off = at;
}

std::span<std::uint8_t> CifsCmdReadAndXResponse::readAndXDestination() {
    if (off < 0 || static_cast<std::size_t>(off) > b.size()) return {};
    return b.subspan(static_cast<std::size_t>(off));
}

int CifsCmdReadAndXResponse::decode(CBytes src, int srcIndex) {
    dataCompactionMode = dataLength = dataOffset = 0;
    return AndXServerMessageBlock::decode(src, srcIndex);
}

int CifsCmdReadAndXResponse::writeParameterWordsWireFormat(Bytes, int) { return 0; }
int CifsCmdReadAndXResponse::writeBytesWireFormat(Bytes, int) { return 0; }

int CifsCmdReadAndXResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    constexpr int kOwn = 20;
    if (wordCount * 2 - 4 < kOwn) malformed("READ_ANDX word count " + std::to_string(wordCount));
    requireInside(src, srcIndex, kOwn, "READ_ANDX parameters");
    dataCompactionMode = readInt2(src, srcIndex + 2);
    dataLength = readInt2(src, srcIndex + 6);
    dataOffset = readInt2(src, srcIndex + 8);
    if (dataLength > 0) {
        // Relative to the header: the data follows the byte count after at most 3 pad bytes.
        const int firstData = srcIndex - 4 - headerStart + wordCount * 2 + 2;
        const std::int64_t messageEnd = static_cast<std::int64_t>(src.size()) - headerStart;
        if (dataOffset < firstData || dataOffset > firstData + 3 ||
            static_cast<std::int64_t>(dataOffset) + dataLength > messageEnd) {
            malformed("READ_ANDX data of " + std::to_string(dataLength) + " bytes at " + std::to_string(dataOffset) +
                      ", expected from " + std::to_string(firstData) + " within " + std::to_string(messageEnd));
        }
    }
    return kOwn;
}

int CifsCmdReadAndXResponse::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdReadAndXResponse::toString() const {
    return "CifsCmdReadAndXResponse[" + AndXServerMessageBlock::toString() +
           ",dataCompactionMode=" + std::to_string(dataCompactionMode) + ",dataLength=" + std::to_string(dataLength) +
           ",dataOffset=" + std::to_string(dataOffset) + "]";
}

}  // namespace rivorido
