#pragma once
// SMB_COM_OPEN_ANDX (0x2D): the open of servers without NT SMBs. A READ_ANDX may ride behind it.
#include <cstdint>
#include <memory>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdOpenAndX : public AndXServerMessageBlock {
public:
    static constexpr int FLAGS_RETURN_ADDITIONAL_INFO = 0x01;
    static constexpr int FLAGS_REQUEST_OPLOCK = 0x02;
    static constexpr int FLAGS_REQUEST_BATCH_OPLOCK = 0x04;

    static constexpr int SHARING_COMPATIBILITY = 0x00;
    static constexpr int SHARING_DENY_READ_WRITE_EXECUTE = 0x10;
    static constexpr int SHARING_DENY_WRITE = 0x20;
    static constexpr int SHARING_DENY_READ_EXECUTE = 0x30;
    static constexpr int SHARING_DENY_NONE = 0x40;

    static constexpr int OPEN_FN_CREATE = 0x10;
    static constexpr int OPEN_FN_FAIL_IF_EXISTS = 0x00;
    static constexpr int OPEN_FN_OPEN = 0x01;
    static constexpr int OPEN_FN_TRUNC = 0x02;

    // `access` is the access part (low two bits) of the open flags, `flags` the open flags.
    CifsCmdOpenAndX(std::string fileName, int access, int flags, std::shared_ptr<ServerMessageBlock> andx);

    // A chained READ_ANDX below "rivorido.smb.client.OpenAndX.ReadAndX" (default 1); nothing else.
    int getBatchLimit(int command) override;

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int flags = 0;
    int desiredAccess = 0;
    int searchAttributes = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
    int fileAttributes = 0;
    std::int64_t creationTime = 0;
    int openFunction = OPEN_FN_OPEN;
    int allocationSize = 0;
};

}  // namespace rivorido
