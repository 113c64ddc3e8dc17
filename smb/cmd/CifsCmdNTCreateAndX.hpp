#pragma once
// SMB_COM_NT_CREATE_ANDX (0xA2): opens or creates a file on servers that speak NT SMBs.
#include <cstdint>
#include <memory>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdNTCreateAndX : public AndXServerMessageBlock {
public:
    static constexpr int FILE_SUPERSEDE = 0;
    static constexpr int FILE_OPEN = 1;
    static constexpr int FILE_CREATE = 2;
    static constexpr int FILE_OPEN_IF = 3;
    static constexpr int FILE_OVERWRITE = 4;
    static constexpr int FILE_OVERWRITE_IF = 5;

    static constexpr int FILE_WRITE_THROUGH = 0x02;
    static constexpr int FILE_SEQUENTIAL_ONLY = 0x04;
    static constexpr int FILE_SYNCHRONOUS_IO_ALERT = 0x10;
    static constexpr int FILE_SYNCHRONOUS_IO_NONALERT = 0x20;

    static constexpr int SECURITY_CONTEXT_TRACKING = 0x01;
    static constexpr int SECURITY_EFFECTIVE_ONLY = 0x02;

    // `flags` are the file API's open flags; read data, read attributes and read extended
    // attributes are always asked for.
    CifsCmdNTCreateAndX(std::string name, int flags, int access, int shareAccess, int extFileAttributes,
                        int createOptions, std::shared_ptr<ServerMessageBlock> andx);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int rootDirectoryFid = 0;
    int extFileAttributes = 0;
    int shareAccess = 0;
    int createDisposition = FILE_OPEN;
    int createOptions = 0;
    int impersonationLevel = 2;
    std::int64_t allocationSize = 0;
    int flags0 = 0;
    int securityFlags = SECURITY_CONTEXT_TRACKING | SECURITY_EFFECTIVE_ONLY;
    std::int64_t desiredAccess = 0;

private:
    int nameLengthIndex_ = -1;
};

}  // namespace rivorido
