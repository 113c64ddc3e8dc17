#pragma once
// The NEGOTIATE answer: the dialect index and the server's parameters, decoded into the
// transport's ServerData. Everything is read inside the parameter words and the bytes of the
// message; a block that is too short is the malformed-message failure.
#include <string>

#include "smb/conn/ServerData.hpp"
#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdNegotiateResponse : public ServerMessageBlock {
public:
    // Decodes into `server`, which must outlive the response.
    explicit CifsCmdNegotiateResponse(ServerData& server);

    int writeParameterWordsWireFormat(Bytes, int) override { return 0; }
    int writeBytesWireFormat(Bytes, int) override { return 0; }
    // With a dialect index above 10 only the index is read (the result is 2).
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    // Extended security: the 16-byte GUID (the blob behind it is not read). Otherwise the
    // challenge and, when bytes remain, the domain name right behind it (UTF-16LE without an
    // alignment pad when the answer's flags2 has the Unicode bit, else OEM).
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int dialectIndex = 0;
    ServerData& server;
};

}  // namespace rivorido
