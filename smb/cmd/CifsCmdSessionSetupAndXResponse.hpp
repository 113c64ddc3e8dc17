#pragma once
// SMB_COM_SESSION_SETUP_ANDX response: the guest flag, in the extended form the server's
// security blob, and the server's native OS, native LAN manager and (non-extended form)
// primary domain. The form follows `extendedSecurity`, which the transport sets before it
// decodes the answer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdSessionSetupAndXResponse : public AndXServerMessageBlock {
public:
    explicit CifsCmdSessionSetupAndXResponse(std::shared_ptr<ServerMessageBlock> andx = nullptr);

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    // A blob length that runs past the message's bytes is refused (malformed message) before
    // anything of it is read.
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    std::string nativeOs;
    std::string nativeLanMan;
    std::string primaryDomain;
    bool isLoggedInAsGuest = false;
    std::optional<std::vector<std::uint8_t>> blob;

private:
    // Whether the words carried a blob length (the extended form).
    bool hasBlob_ = false;
};

}  // namespace rivorido
