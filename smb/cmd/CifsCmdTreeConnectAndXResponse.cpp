#include "smb/cmd/CifsCmdTreeConnectAndXResponse.hpp"

namespace rivorido {

namespace {

std::string str(bool b) { return b ? "true" : "false"; }

}  // namespace

CifsCmdTreeConnectAndXResponse::CifsCmdTreeConnectAndXResponse(std::shared_ptr<ServerMessageBlock> chained)
    : AndXServerMessageBlock(std::move(chained)) {}

int CifsCmdTreeConnectAndXResponse::writeParameterWordsWireFormat(Bytes, int) { return 0; }

int CifsCmdTreeConnectAndXResponse::writeBytesWireFormat(Bytes, int) { return 0; }

int CifsCmdTreeConnectAndXResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    const int optional = readByte(src, srcIndex);
    supportSearchBits = (optional & SMB_SUPPORT_SEARCH_BITS) == SMB_SUPPORT_SEARCH_BITS;
    shareIsInDfs = (optional & SMB_SHARE_IS_IN_DFS) == SMB_SHARE_IS_IN_DFS;
    return 2;
}

int CifsCmdTreeConnectAndXResponse::readBytesWireFormat(CBytes src, int srcIndex) {
    requireInside(src, srcIndex, byteCount, "tree connect bytes");
    const CBytes own = src.first(static_cast<std::size_t>(srcIndex + byteCount));
    const int len = readStringLength(own, srcIndex, 32);
    std::string text;
    text.reserve(static_cast<std::size_t>(len));
    for (int i = 0; i < len; ++i) {
        const std::uint8_t b = own[static_cast<std::size_t>(srcIndex + i)];
        if (b < 0x80) {
            text += static_cast<char>(b);
        } else {
            text += "\xEF\xBF\xBD";  // not ASCII: the replacement character
        }
    }
    service = std::move(text);
    return len + 1;
}

std::string CifsCmdTreeConnectAndXResponse::toString() const {
    return "CifsCmdTreeConnectAndXResponse[" + AndXServerMessageBlock::toString() +
           ",supportSearchBits=" + str(supportSearchBits) + ",shareIsInDfs=" + str(shareIsInDfs) +
           ",service=" + service + ",nativeFileSystem=" + nativeFileSystem + "]";
}

}  // namespace rivorido
