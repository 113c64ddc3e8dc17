#include "smb/cmd/NetShareEnum.hpp"

#include <cstring>
#include <memory>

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

int NetShareEnumResponse::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    requireInside(buffer, bufferIndex, len, "RAP data");
    const CBytes data = buffer.subspan(static_cast<std::size_t>(bufferIndex), static_cast<std::size_t>(len));
    const int n = entriesInside(len, ENTRY_SIZE);
    shares.clear();
    shares.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int at = i * ENTRY_SIZE;
        CifsShareInfo e;
        e.netName = readString(data.subspan(static_cast<std::size_t>(at), 13), 0, 13, false);
        e.type = readInt2(data, at + 14);
        e.remark = readPointedString(data, readInt4(data, at + 16), 128);
        shares.push_back(std::move(e));
    }
    numEntries = n;
    results.clear();
    for (const auto& e : shares) results.push_back(std::make_shared<CifsShareInfo>(e));
    return n * ENTRY_SIZE;
}

std::string NetShareEnumResponse::toString() const {
    return "NetShareEnumResponse[" + fieldsText() + "]";
}

}  // namespace rivorido
