#include "smb/cmd/RapEnumResponse.hpp"

#include <algorithm>

namespace rivorido {

int RapEnumResponse::readParametersWireFormat(CBytes buffer, int bufferIndex, int len) {
    if (len < 8) malformed("RAP parameters of " + std::to_string(len) + " bytes");
    requireInside(buffer, bufferIndex, 8, "RAP parameters");
    status = readInt2(buffer, bufferIndex);
    converter = readInt2(buffer, bufferIndex + 2);
    numEntries = readInt2(buffer, bufferIndex + 4);
    totalAvailableEntries = readInt2(buffer, bufferIndex + 6);
    return 8;
}

std::string RapEnumResponse::readPointedString(CBytes data, int pointer, int maxLen) const {
    const int len = static_cast<int>(data.size());
    const int off = (pointer & 0xFFFF) - converter;
    if (off < 0 || off >= len) return {};
    return readString(data, off, std::min(maxLen, len - off), false);
}

int RapEnumResponse::entriesInside(int len, int size) const { return std::max(0, std::min(numEntries, len / size)); }

std::string RapEnumResponse::fieldsText() const {
    return CifsCmdTransactionResponse::toString() + ",status=" + std::to_string(status) +
           ",converter=" + std::to_string(converter) + ",entriesReturned=" + std::to_string(numEntries) +
           ",totalAvailableEntries=" + std::to_string(totalAvailableEntries);
}

}  // namespace rivorido
