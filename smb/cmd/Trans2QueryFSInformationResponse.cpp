#include "smb/cmd/Trans2QueryFSInformationResponse.hpp"

#include <limits>

#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

namespace {

std::int64_t product(std::int64_t units, int sectPerAlloc, int bytesPerSect) {
    constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t p = static_cast<std::uint64_t>(units);
    for (const std::uint64_t f : {static_cast<std::uint64_t>(static_cast<std::uint32_t>(sectPerAlloc)),
                                  static_cast<std::uint64_t>(static_cast<std::uint32_t>(bytesPerSect))}) {
        if (f != 0 && p > max / f) return std::numeric_limits<std::int64_t>::max();
        p *= f;
    }
    return p > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(p);
}

std::uint32_t u32(int v) { return static_cast<std::uint32_t>(v); }

}  // namespace

std::int64_t SmbInfoAllocation::getCapacity() const { return product(alloc, sectPerAlloc, bytesPerSect); }
std::int64_t SmbInfoAllocation::getFree() const { return product(free, sectPerAlloc, bytesPerSect); }

std::string SmbInfoAllocation::toString() const {
    return "SmbInfoAllocation[alloc=" + std::to_string(alloc) + ",free=" + std::to_string(free) +
           ",sectPerAlloc=" + std::to_string(sectPerAlloc) + ",bytesPerSect=" + std::to_string(bytesPerSect) + "]";
}

Trans2QueryFSInformationResponse::Trans2QueryFSInformationResponse(int level) : informationLevel(level) {
    command = SMB_COM_TRANSACTION2;
    subCommand = CifsCmdTransaction::TRANS2_QUERY_FS_INFORMATION;
}

int Trans2QueryFSInformationResponse::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    const auto need = [&](int n, const char* what) {
        if (len < n) malformed(std::string(what) + " of " + std::to_string(len) + " bytes");
        requireInside(buffer, bufferIndex, n, what);
    };
    auto i = std::make_unique<SmbInfoAllocation>();
    switch (informationLevel) {
        case SMB_INFO_ALLOCATION:
            need(18, "allocation information");  // servers send the 18 bytes of the record
            i->sectPerAlloc = readInt4(buffer, bufferIndex + 4);
            i->alloc = u32(readInt4(buffer, bufferIndex + 8));
            i->free = u32(readInt4(buffer, bufferIndex + 12));
            i->bytesPerSect = readInt2(buffer, bufferIndex + 16);
            info = std::move(i);
            return 20;
        case SMB_QUERY_FS_SIZE_INFO:
            need(24, "size information");
            i->alloc = readInt8(buffer, bufferIndex);
            i->free = readInt8(buffer, bufferIndex + 8);
            i->sectPerAlloc = readInt4(buffer, bufferIndex + 16);
            i->bytesPerSect = readInt4(buffer, bufferIndex + 20);
            info = std::move(i);
            return 24;
        case SMB_FS_FULL_SIZE_INFORMATION:
            need(32, "full size information");
            i->alloc = readInt8(buffer, bufferIndex);
            i->free = readInt8(buffer, bufferIndex + 8);
            i->sectPerAlloc = readInt4(buffer, bufferIndex + 24);
            i->bytesPerSect = readInt4(buffer, bufferIndex + 28);
            info = std::move(i);
            return 32;
        default:
            return 0;
    }
}

std::string Trans2QueryFSInformationResponse::toString() const {
    return "Trans2QueryFSInformationResponse[" + CifsCmdTransactionResponse::toString() + "]";
}

}  // namespace rivorido
