#include "smb/cmd/NetShareEnum.hpp"

#include <cstring>

namespace rivorido {

namespace {

constexpr char kDescriptor[] = "WrLeh\0B13BWz";  // with the final zero: 13 bytes

}  // namespace

NetShareEnum::NetShareEnum() {
    command = SMB_COM_TRANSACTION;
    subCommand = NET_SHARE_ENUM;
    name = "\\PIPE\\LANMAN";
    maxParameterCount = 8;
    maxSetupCount = 0;
    setupCount = 0;
    timeout = 5000;
}

int NetShareEnum::writeParametersWireFormat(Bytes dst, int dstIndex) {
    requireInside(dst, dstIndex, 19, "NetShareEnum parameters");
    writeInt2(subCommand, dst, dstIndex);
    std::memcpy(dst.data() + dstIndex + 2, kDescriptor, sizeof kDescriptor);
    writeInt2(1, dst, dstIndex + 15);
    writeInt2(maxDataCount, dst, dstIndex + 17);
    return 19;
}

std::string NetShareEnum::toString() const { return "NetShareEnum[" + CifsCmdTransaction::toString() + "]"; }

int NetShareEnumResponse::readParametersWireFormat(CBytes buffer, int bufferIndex, int len) {
    if (len < 8) malformed("RAP parameters of " + std::to_string(len) + " bytes");
    requireInside(buffer, bufferIndex, 8, "RAP parameters");
    status = readInt2(buffer, bufferIndex);
    converter = readInt2(buffer, bufferIndex + 2);
    numEntries = readInt2(buffer, bufferIndex + 4);
    totalAvailableEntries = readInt2(buffer, bufferIndex + 6);
    return 8;
}

int NetShareEnumResponse::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    requireInside(buffer, bufferIndex, len, "RAP data");
    const CBytes data = buffer.subspan(static_cast<std::size_t>(bufferIndex), static_cast<std::size_t>(len));
    const int n = std::min(numEntries, len / ENTRY_SIZE);
    shares.clear();
    shares.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const int at = i * ENTRY_SIZE;
        CifsShareInfo e;
        e.netName = readString(data.subspan(static_cast<std::size_t>(at), 13), 0, 13, false);
        e.type = readInt2(data, at + 14);
        const int off = (readInt4(data, at + 16) & 0xFFFF) - converter;
        if (off >= 0 && off < len) e.remark = readString(data, off, std::min(128, len - off), false);
        shares.push_back(std::move(e));
    }
    numEntries = n;
    return n * ENTRY_SIZE;
}

std::string NetShareEnumResponse::toString() const {
    return "NetShareEnumResponse[" + CifsCmdTransactionResponse::toString() + ",status=" + std::to_string(status) +
           ",converter=" + std::to_string(converter) + ",entriesReturned=" + std::to_string(numEntries) +
           ",totalAvailableEntries=" + std::to_string(totalAvailableEntries) + "]";
}

}  // namespace rivorido
