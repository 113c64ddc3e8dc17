#pragma once
// Transaction requests (SMB_COM_TRANSACTION, SMB_COM_TRANSACTION2, SMB_COM_NT_TRANSACT). The
// subclass writes its setup words, parameter block and data block; the whole blocks are
// staged in txn_buf once and then sent piecewise: nextElement() prepares the primary message
// and then each secondary message, so that none is longer than maxBufferSize.
//
//     request.maxBufferSize = ...; BufferCache::getBuffers(request, response);
//     request.nextElement();                  // primary
//     send(request);
//     while (request.hasMoreElements()) { request.nextElement(); send(request); }
#include <cstdint>
#include <string>

#include "smb/wire/BufferCache.hpp"
#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdTransaction : public ServerMessageBlock {
public:
    static constexpr int PRIMARY_SETUP_OFFSET = 61;
    static constexpr int SECONDARY_PARAMETER_OFFSET = 51;
    static constexpr int PADDING_SIZE = 2;
    static constexpr int TRANSACTION_BUF_SIZE = BufferCache::TRANSACTION_BUF_SIZE;

    // "rivorido.smb.client.transaction_buf_size" less 512, read once.
    static int DEFAULT_MAX_DATA_COUNT();

    static constexpr int TRANS2_FIND_FIRST2 = 0x01;
    static constexpr int TRANS2_FIND_NEXT2 = 0x02;
    static constexpr int TRANS2_QUERY_FS_INFORMATION = 0x03;
    static constexpr int TRANS2_QUERY_PATH_INFORMATION = 0x05;
    static constexpr int TRANS2_SET_FILE_INFORMATION = 0x08;
    static constexpr int TRANS2_GET_DFS_REFERRAL = 0x10;
    static constexpr int NET_SHARE_ENUM = 0x00;
    static constexpr int NET_SERVER_ENUM2 = 0x68;
    static constexpr int NET_SERVER_ENUM3 = 0xD7;
    static constexpr int TRANS_PEEK_NAMED_PIPE = 0x23;
    static constexpr int TRANS_WAIT_NAMED_PIPE = 0x53;
    static constexpr int TRANS_CALL_NAMED_PIPE = 0x54;
    static constexpr int TRANS_TRANSACT_NAMED_PIPE = 0x26;

    // Ready for another exchange: the primary command, the primary message next.
    void reset() override;
    // For enumerations that resume; only reset() here.
    virtual void reset(int key, const std::string& lastName);

    bool hasMoreElements() const { return hasMore; }
    // Prepares the next message to send: the primary one first, then the secondaries.
    // cls::IllegalStateException when maxBufferSize leaves no room for the next piece.
    CifsCmdTransaction& nextElement();

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes, int) override { return 0; }
    int readBytesWireFormat(CBytes, int) override { return 0; }

    std::string toString() const override;

    // Each returns the bytes written: 2 per setup word, the parameter block's and the data
    // block's length.
    virtual int writeSetupWireFormat(Bytes dst, int dstIndex) = 0;
    virtual int writeParametersWireFormat(Bytes dst, int dstIndex) = 0;
    virtual int writeDataWireFormat(Bytes dst, int dstIndex) = 0;
    // Requests never read; kept for the symmetry of the subcommand classes.
    virtual int readSetupWireFormat(CBytes, int, int) { return 0; }
    virtual int readParametersWireFormat(CBytes, int, int) { return 0; }
    virtual int readDataWireFormat(CBytes, int, int) { return 0; }

    int totalParameterCount = 0;
    int totalDataCount = 0;
    int maxParameterCount = 1024;
    int maxDataCount;
    int maxSetupCount = 0;
    // The transaction's own flags word (sent as 16 bits); the header flags are
    // ServerMessageBlock::flags.
    int flags = 0;
    int timeout = 0;
    int setupCount = 1;
    int subCommand = 0;
    // Sent by SMB_COM_TRANSACTION requests only (for example the pipe name).
    std::string name;
    int parameterCount = 0;
    int parameterOffset = 0;
    int parameterDisplacement = 0;
    int dataCount = 0;
    int dataOffset = 0;
    int dataDisplacement = 0;
    int pad = 0;
    int pad1 = 0;
    int primarySetupOffset = PRIMARY_SETUP_OFFSET;
    int maxBufferSize = 0;
    BufferCache::Buffer txn_buf;
    int bufParameterOffset = 0;
    int bufDataOffset = 0;
    bool isPrimary = true;
    bool hasMore = true;

protected:
    CifsCmdTransaction();

    // Where a secondary message's bytes begin, counted from the header.
    int secondaryBytesOffset() const;
    void copyFromStaging(Bytes dst, int dstIndex, int from, int count) const;
    // Zero bytes up to `offset` from the header start.
    void padTo(Bytes dst, int& dstIndex, int offset) const;
};

// NT_TRANSACT requests: a function word ahead of the setup words and 32-bit counts.
class CifsCmdNtTransaction : public CifsCmdTransaction {
public:
    static constexpr int NTT_PRIMARY_SETUP_OFFSET = 69;
    static constexpr int NT_TRANSACT_QUERY_SECURITY_DESC = 6;

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;

    int function = 0;

protected:
    CifsCmdNtTransaction();
};

}  // namespace rivorido
