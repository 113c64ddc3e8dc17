#include "smb/cmd/Trans2GetDfsReferralResponse.hpp"

#include <algorithm>

#include "platform/cls/Exceptions.hpp"
#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

Trans2GetDfsReferralResponse::Trans2GetDfsReferralResponse() {
    command = SMB_COM_TRANSACTION2;
    subCommand = CifsCmdTransaction::TRANS2_GET_DFS_REFERRAL;
}

int Trans2GetDfsReferralResponse::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    const int start = bufferIndex;
    const bool unicode = (ServerMessageBlock::flags2 & FLAGS2_UNICODE) != 0;
    pathConsumed = readInt2(buffer, bufferIndex);
    if (unicode) pathConsumed /= 2;
    numReferrals = readInt2(buffer, bufferIndex + 2);
    flags = readInt2(buffer, bufferIndex + 4);
    bufferIndex += 8;

    referrals.clear();
    // An entry takes at least 8 bytes: the block, not the count, bounds what is reserved.
    referrals.reserve(static_cast<std::size_t>(std::min(numReferrals, std::max(len, 0) / 8)));
    for (int i = 0; i < numReferrals; ++i) {
        Referral r;
        bufferIndex += readReferral(r, buffer, bufferIndex, len, unicode);
        referrals.push_back(std::move(r));
    }
    return bufferIndex - start;
}

int Trans2GetDfsReferralResponse::readReferral(Referral& r, CBytes buffer, int start, int len, bool unicode) const {
    r.version = readInt2(buffer, start);
    if (r.version != 3 && r.version != 1) {
        throw cls::RuntimeException("Version " + std::to_string(r.version) + " referral not supported.");
    }
    r.size = readInt2(buffer, start + 2);
    // A zero size would read the same entry again and again.
    if (r.size == 0) malformed("referral entry of size 0");
    r.serverType = readInt2(buffer, start + 4);
    r.flags = readInt2(buffer, start + 6);
    if (r.version == 3) {
        r.proximity = readInt2(buffer, start + 8);
        r.ttl = readInt2(buffer, start + 10);
        r.pathOffset = readInt2(buffer, start + 12);
        r.altPathOffset = readInt2(buffer, start + 14);
        r.nodeOffset = readInt2(buffer, start + 16);
        r.path = readString(buffer, start + r.pathOffset, len, unicode);
        if (r.nodeOffset > 0) r.node = readString(buffer, start + r.nodeOffset, len, unicode);
    } else {
        r.node = readString(buffer, start + 8, len, unicode);
    }
    return r.size;
}

std::string Trans2GetDfsReferralResponse::toString() const {
    return "Trans2GetDfsReferralResponse[" + CifsCmdTransactionResponse::toString() +
           ",pathConsumed=" + std::to_string(pathConsumed) + ",numReferrals=" + std::to_string(numReferrals) +
           ",flags=" + std::to_string(flags) + "]";
}

std::string Trans2GetDfsReferralResponse::Referral::toString() const {
    return "Referral[version=" + std::to_string(version) + ",size=" + std::to_string(size) +
           ",serverType=" + std::to_string(serverType) + ",flags=" + std::to_string(flags) +
           ",proximity=" + std::to_string(proximity) + ",ttl=" + std::to_string(ttl) +
           ",pathOffset=" + std::to_string(pathOffset) + ",altPathOffset=" + std::to_string(altPathOffset) +
           ",nodeOffset=" + std::to_string(nodeOffset) + ",path=" + path + ",altPath=" + altPath +
           ",node=" + node + "]";
}

}  // namespace rivorido

