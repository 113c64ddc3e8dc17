#pragma once
// TRANS2_FIND_FIRST2 request: opens a folder search and asks for the first batch of entries at
// level 0x104 (file both-directory information).
#include <string>

#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

// The information levels of a folder search, shared by the requests and the answer.
struct FindInformationLevels {
    static constexpr int SMB_INFO_STANDARD = 1;
    static constexpr int SMB_INFO_QUERY_EA_SIZE = 2;
    static constexpr int SMB_INFO_QUERY_EAS_FROM_LIST = 3;
    static constexpr int SMB_FIND_FILE_DIRECTORY_INFO = 0x101;
    static constexpr int SMB_FIND_FILE_FULL_DIRECTORY_INFO = 0x102;
    static constexpr int SMB_FILE_NAMES_INFO = 0x103;
    static constexpr int SMB_FILE_BOTH_DIRECTORY_INFO = 0x104;
};

class Trans2FindFirst2 : public CifsCmdTransaction, public FindInformationLevels {
public:
    static constexpr int DEFAULT_LIST_SIZE = 65535;
    static constexpr int DEFAULT_LIST_COUNT = 200;

    // "rivorido.smb.client.listSize" (65535) and "rivorido.smb.client.listCount" (200), read once.
    static int LIST_SIZE();
    static int LIST_COUNT();

    // A folder path other than the single backslash gets a backslash appended; attributes are
    // masked with 0x37.
    Trans2FindFirst2(std::string filename, std::string wildcard, int searchAttributes);

    int writeSetupWireFormat(Bytes dst, int dstIndex) override;
    int writeParametersWireFormat(Bytes dst, int dstIndex) override;
    int writeDataWireFormat(Bytes, int) override { return 0; }

    std::string toString() const override;

    int searchAttributes;
    int flags = 0;
    int informationLevel = SMB_FILE_BOTH_DIRECTORY_INFO;
    int searchStorageType = 0;
    std::string wildcard;
};

}  // namespace rivorido
