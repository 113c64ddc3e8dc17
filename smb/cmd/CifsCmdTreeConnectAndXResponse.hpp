#pragma once
// SMB_COM_TREE_CONNECT_ANDX response: two flags and the service type of the share ("A:",
// "IPC", ...). The server's native file system text behind the service is not read.
#include <memory>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdTreeConnectAndXResponse : public AndXServerMessageBlock {
public:
    static constexpr int SMB_SUPPORT_SEARCH_BITS = 0x0001;
    static constexpr int SMB_SHARE_IS_IN_DFS = 0x0002;

    explicit CifsCmdTreeConnectAndXResponse(std::shared_ptr<ServerMessageBlock> andx = nullptr);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    // At most 32 bytes of service before its terminator, inside this command's bytes.
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    bool supportSearchBits = false;
    bool shareIsInDfs = false;
    std::string service;
    std::string nativeFileSystem;
};

}  // namespace rivorido
