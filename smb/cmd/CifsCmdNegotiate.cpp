#include "smb/cmd/CifsCmdNegotiate.hpp"

#include <cstring>

#include "platform/cls/Exceptions.hpp"

namespace rivorido {

const std::string& CifsCmdNegotiate::DIALECTS() {
    static const std::string dialects("\x02NT LM 0.12\0", 12);
    return dialects;
}

CifsCmdNegotiate::CifsCmdNegotiate(int flags2) {
    command = SMB_COM_NEGOTIATE;
    this->flags2 = flags2;
}

int CifsCmdNegotiate::writeBytesWireFormat(Bytes dst, int dstIndex) {
    const std::string& d = DIALECTS();
    if (dstIndex < 0 || static_cast<std::size_t>(dstIndex) + d.size() > dst.size()) {
        throw cls::IndexOutOfBoundsException("negotiate dialects at " + std::to_string(dstIndex));
    }
    std::memcpy(dst.data() + dstIndex, d.data(), d.size());
    return static_cast<int>(d.size());
}

std::string CifsCmdNegotiate::toString() const {
    return "CifsCmdNegotiate[" + ServerMessageBlock::toString() + ",wordCount=" + std::to_string(wordCount) +
           ",dialects=NT LM 0.12]";
}

}  // namespace rivorido
