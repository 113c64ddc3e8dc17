#pragma once
// Answer to TRANS2_QUERY_PATH_INFORMATION: basic information (level 0x101: times and
// attributes) or standard information (0x102: sizes). Other levels leave info empty; a data
// block shorter than the record is the malformed-message failure.
#include <cstdint>
#include <memory>
#include <string>

#include "smb/file/Info.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class SmbQueryFileBasicInfo : public Info {
public:
    int getAttributes() const override { return attributes; }
    std::int64_t getCreateTime() const override { return createTime; }
    std::int64_t getLastWriteTime() const override { return lastWriteTime; }
    std::int64_t getSize() const override { return 0; }
    std::string toString() const;

    std::int64_t createTime = 0;
    std::int64_t lastAccessTime = 0;
    std::int64_t lastWriteTime = 0;
    std::int64_t changeTime = 0;
    int attributes = 0;
};

class SmbQueryFileStandardInfo : public Info {
public:
    int getAttributes() const override { return 0; }
    std::int64_t getCreateTime() const override { return 0; }
    std::int64_t getLastWriteTime() const override { return 0; }
    std::int64_t getSize() const override { return endOfFile; }
    std::string toString() const;

    std::int64_t allocationSize = 0;
    std::int64_t endOfFile = 0;
    int numberOfLinks = 0;
    bool deletePending = false;
    bool directory = false;
};

class Trans2QueryPathInformationResponse : public CifsCmdTransactionResponse {
public:
    static constexpr int SMB_QUERY_FILE_BASIC_INFO = 0x101;
    static constexpr int SMB_QUERY_FILE_STANDARD_INFO = 0x102;

    explicit Trans2QueryPathInformationResponse(int informationLevel);

    int readParametersWireFormat(CBytes, int, int) override { return 2; }
    int readDataWireFormat(CBytes buffer, int bufferIndex, int len) override;

    std::string toString() const override;

    int informationLevel;
    std::unique_ptr<Info> info;
};

}  // namespace rivorido
