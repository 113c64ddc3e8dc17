#pragma once
// Transaction responses. Each response message carries one piece of the parameter block and
// one of the data block; readBytesWireFormat copies them into txn_buf at their displacements
// and, once both blocks are complete, lets the subclass parse the whole blocks, once.
//
// A piece is accepted only when it lies inside the received message, follows the pieces
// before it without gap or overlap, and stays within the announced totals and the 65535-byte
// buffer; anything else is the malformed-message failure and nothing of it is copied.
//
//     BufferCache::getBuffers(request, response);    // response.reset() before
//     do { ...; response.decode(frame, 4); response.nextElement(); } while (response.hasMoreElements());
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "smb/wire/BufferCache.hpp"
#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class FileEntry;

class CifsCmdTransactionResponse : public ServerMessageBlock {
public:
    void reset() override;
    bool hasMoreElements() const { return errorCode == 0 && hasMore; }
    // Called by the transport after each decoded message.
    CifsCmdTransactionResponse& nextElement() {
        isPrimary = false;
        return *this;
    }

    // A message with parameter words but no bytes still completes a transaction whose blocks
    // are empty.
    int decode(CBytes src, int srcIndex) override;

    int writeParameterWordsWireFormat(Bytes, int) override { return 0; }
    int writeBytesWireFormat(Bytes, int) override { return 0; }
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    // The subclass's parsers of the complete blocks. `buffer` ends where the block ends, so
    // a parser cannot read past it.
    virtual int readSetupWireFormat(CBytes, int, int) { return 0; }
    virtual int readParametersWireFormat(CBytes buffer, int bufferIndex, int len) = 0;
    virtual int readDataWireFormat(CBytes buffer, int bufferIndex, int len) = 0;
    virtual int writeSetupWireFormat(Bytes, int) { return 0; }
    virtual int writeParametersWireFormat(Bytes, int) { return 0; }
    virtual int writeDataWireFormat(Bytes, int) { return 0; }

    int totalParameterCount = 0;
    int totalDataCount = 0;
    int parameterCount = 0;
    int parameterOffset = 0;
    int parameterDisplacement = 0;
    int dataCount = 0;
    int dataOffset = 0;
    int dataDisplacement = 0;
    int setupCount = 0;
    int pad = 0;
    int pad1 = 0;
    int bufParameterStart = 0;
    // The first announced totalParameterCount; later messages may not announce more.
    int bufDataStart = 0;
    bool parametersDone = false;
    bool dataDone = false;
    bool hasMore = true;
    bool isPrimary = true;
    BufferCache::Buffer txn_buf;
    int subCommand = 0;
    int status = 0;
    int numEntries = 0;
    std::vector<std::shared_ptr<FileEntry>> results;

protected:
    CifsCmdTransactionResponse() = default;

    // Called with the fields of the latest message's words filled in.
    int reassemble(CBytes src, int srcIndex);
    void noteBlockStart();
    void logSetupCount() const;

private:
    bool bufDataStartSet_ = false;
    std::int64_t parametersReceived_ = 0;
    std::int64_t dataReceived_ = 0;
};

// NT_TRANSACT responses: 32-bit counts and offsets.
class CifsCmdNtTransactionResponse : public CifsCmdTransactionResponse {
public:
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;

protected:
    CifsCmdNtTransactionResponse() = default;
};

}  // namespace rivorido
