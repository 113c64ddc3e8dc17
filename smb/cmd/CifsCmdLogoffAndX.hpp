#pragma once
// SMB_COM_LOGOFF_ANDX (0x74): the AndX block alone, no bytes; the user identifier in the
// header says which logon ends.
#include <memory>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdLogoffAndX : public AndXServerMessageBlock {
public:
    explicit CifsCmdLogoffAndX(std::shared_ptr<ServerMessageBlock> andx = nullptr);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;
};

}  // namespace rivorido
