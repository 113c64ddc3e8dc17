#pragma once
// TRANS2_SET_FILE_INFORMATION request: times and attributes of an open file (basic
// information). A time of 0 leaves the server's value unchanged.
#include <cstdint>
#include <string>

#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

class Trans2SetFileInformation : public CifsCmdTransaction {
public:
    static constexpr int SMB_FILE_BASIC_INFO = 0x101;

    Trans2SetFileInformation(int fid, int attributes, std::int64_t createTime, std::int64_t lastWriteTime);

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    int writeParametersWireFormat(Bytes dst, int dstIndex) override;
    int writeDataWireFormat(Bytes dst, int dstIndex) override;

    std::string toString() const override;

    int fid;
    int infoLevel = SMB_FILE_BASIC_INFO;
    int attributes;
    std::int64_t createTime;
    std::int64_t lastWriteTime;

protected:
    // Another information level; the subclass writes its data.
    Trans2SetFileInformation(int fid, int infoLevel);
};

}  // namespace rivorido
