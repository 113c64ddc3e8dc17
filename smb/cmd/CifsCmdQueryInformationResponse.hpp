#pragma once
// Answer to SMB_COM_QUERY_INFORMATION. The server reports its local time; the caller gives its
// offset from UTC so the times come out in UTC.
#include <cstdint>
#include <string>

#include "smb/file/Info.hpp"
#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdQueryInformationResponse : public ServerMessageBlock, public Info {
public:
    // serverTimeZoneOffset in milliseconds.
    explicit CifsCmdQueryInformationResponse(std::int64_t serverTimeZoneOffset);

    int getAttributes() const override { return fileAttributes; }
    std::int64_t getLastWriteTime() const override { return lastWriteTime + serverTimeZoneOffset; }
    // The answer carries no creation time.
    std::int64_t getCreateTime() const override { return lastWriteTime + serverTimeZoneOffset; }
    std::int64_t getSize() const override { return fileSize; }

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    // Reads nothing for word count 0; fewer than 10 words otherwise are malformed.
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int fileAttributes = 0;
    std::int64_t lastWriteTime = 0;
    std::int64_t serverTimeZoneOffset = 0;
    // Unsigned 32 bits.
    std::int64_t fileSize = 0;
};

}  // namespace rivorido
