#pragma once
// TRANS2_SET_FILE_INFORMATION request at the pass-through level FileRenameInformation (1010):
// renames an open file within its own folder, replacing a file of the new name when asked, in
// one step on the server. Only for servers that offer CAP_INFOLEVEL_PASSTHRU; the open needs
// DELETE access. The answer is Trans2SetFileInformationResponse.
#include <string>

#include "smb/cmd/Trans2SetFileInformation.hpp"

namespace rivorido {

class Trans2SetFileRenameInformation : public Trans2SetFileInformation {
public:
    static constexpr int SMB_INFO_PASSTHROUGH = 1000;
    static constexpr int FILE_RENAME_INFORMATION = SMB_INFO_PASSTHROUGH + 10;

    // `newName` is a bare name (no separator): the file stays in its folder.
    Trans2SetFileRenameInformation(int fid, std::string newName, bool replaceIfExists);

    // ReplaceIfExists (1 byte, 3 reserved), RootDirectory 0 (4), FileNameLength in bytes (4),
    // then the name in UTF-16LE or the OEM set, without a terminator.
    int writeDataWireFormat(Bytes dst, int dstIndex) override;

    std::string toString() const override;

    std::string newName;
    bool replaceIfExists;
};

}  // namespace rivorido
