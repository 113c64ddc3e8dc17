#pragma once
// Answer to TRANS2_FIND_FIRST2 and, with subCommand set to FIND_NEXT2, to its continuations:
// the search id (first answer only), the entry count, end of search, and the entries at level
// 0x104. The entry the last-name offset points into gives the name and resume key to continue
// from.
//
// Everything stays inside the data block: an entry whose fixed part or name does not fit ends
// the walk as the malformed-message failure, as does a next-entry offset that does not move
// past the entry's fixed part; a last-name offset outside the entries keeps the previous last
// name (the listing then stops at the repeated name).
#include <cstdint>
#include <string>

#include "smb/cmd/Trans2FindFirst2.hpp"
#include "smb/file/FileEntry.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class Trans2FindFirst2Response : public CifsCmdTransactionResponse, public FindInformationLevels {
public:
    class SmbFindFileBothDirectoryInfo : public FileEntry {
    public:
        std::string getName() const override { return filename; }
        int getType() const override { return 1; }
        int getAttributes() const override { return extFileAttributes; }
        std::int64_t createTime() const override { return creationTime; }
        std::int64_t lastModified() const override { return lastWriteTime; }
        std::int64_t length() const override { return endOfFile; }
        std::string toString() const;

        int nextEntryOffset = 0;
        int fileIndex = 0;
        std::int64_t creationTime = 0;
        std::int64_t lastAccessTime = 0;
        std::int64_t lastWriteTime = 0;
        std::int64_t changeTime = 0;
        std::int64_t endOfFile = 0;
        std::int64_t allocationSize = 0;
        int extFileAttributes = 0;
        int fileNameLength = 0;
        int eaSize = 0;
        int shortNameLength = 0;
        std::string shortName;
        std::string filename;
    };

    // Fixed part of an entry, ahead of its name.
    static constexpr int ENTRY_FIXED_SIZE = 94;

    Trans2FindFirst2Response();

    int readParametersWireFormat(CBytes buffer, int bufferIndex, int len) override;
    int readDataWireFormat(CBytes buffer, int bufferIndex, int len) override;

    std::string toString() const override;

    int sid = 0;
    bool isEndOfSearch = false;
    int eaErrorOffset = 0;
    int lastNameOffset = 0;
    int lastNameBufferIndex = 0;
    std::string lastName;
    int resumeKey = 0;

private:
    std::string readName(CBytes src, int srcIndex, int len) const;
};

}  // namespace rivorido
