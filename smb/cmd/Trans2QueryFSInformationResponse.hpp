#pragma once
// Answer to TRANS2_QUERY_FS_INFORMATION at levels 1 (allocation), 259 (size) and 1007 (full
// size): allocation units, free units, sectors per unit and bytes per sector. Other levels
// leave info empty; a data block shorter than the record (18, 24 or 32 bytes) is the
// malformed-message failure.
#include <cstdint>
#include <memory>
#include <string>

#include "smb/file/Info.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class SmbInfoAllocation : public AllocInfo {
public:
    // Unsigned products, saturated: a hostile count never turns the size negative.
    std::int64_t getCapacity() const override;
    std::int64_t getFree() const override;
    std::string toString() const;

    std::int64_t alloc = 0;
    std::int64_t free = 0;
    int sectPerAlloc = 0;
    int bytesPerSect = 0;
};

class Trans2QueryFSInformationResponse : public CifsCmdTransactionResponse {
public:
    static constexpr int SMB_INFO_ALLOCATION = 1;
    static constexpr int SMB_QUERY_FS_SIZE_INFO = 0x103;
    static constexpr int SMB_FS_FULL_SIZE_INFORMATION = 1007;

    explicit Trans2QueryFSInformationResponse(int informationLevel);

    int readParametersWireFormat(CBytes, int, int) override { return 0; }
    int readDataWireFormat(CBytes buffer, int bufferIndex, int len) override;

    std::string toString() const override;

    int informationLevel;
    std::unique_ptr<SmbInfoAllocation> info;
};

}  // namespace rivorido
