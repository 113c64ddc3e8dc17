#include "smb/wire/SmbComTransaction.hpp"

#include <algorithm>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/Hexdump.hpp"
#include "platform/cls/Exceptions.hpp"

namespace rivorido {

namespace {

// Bytes of the secondary messages' fixed part: header, word count, words, byte count.
constexpr int kTrans2SecondaryBytesOffset = 53;  // 9 words
constexpr int kNtSecondaryBytesOffset = 71;      // 18 words

}  // namespace

int CifsCmdTransaction::DEFAULT_MAX_DATA_COUNT() {
    static const int value = Config::getInt(config::SMB_CLIENT_TRANSACTION_BUF_SIZE,
                                            config::SMB_CLIENT_TRANSACTION_BUF_SIZE_DEFAULT) -
                             512;
    return value;
}

CifsCmdTransaction::CifsCmdTransaction() : maxDataCount(DEFAULT_MAX_DATA_COUNT()) {}

void CifsCmdTransaction::reset() {
    ServerMessageBlock::reset();
    // A request sent in several messages ends with a secondary command and advanced pieces.
    switch (command) {
        case SMB_COM_TRANSACTION_SECONDARY: command = SMB_COM_TRANSACTION; break;
        case SMB_COM_TRANSACTION2_SECONDARY: command = SMB_COM_TRANSACTION2; break;
        case SMB_COM_NT_TRANSACT_SECONDARY: command = SMB_COM_NT_TRANSACT; break;
        default: break;
    }
    parameterCount = parameterDisplacement = 0;
    dataCount = dataDisplacement = 0;
    isPrimary = hasMore = true;
}

void CifsCmdTransaction::reset(int, const std::string&) { reset(); }

int CifsCmdTransaction::secondaryBytesOffset() const {
    switch (command) {
        case SMB_COM_NT_TRANSACT_SECONDARY: return kNtSecondaryBytesOffset;
        case SMB_COM_TRANSACTION2_SECONDARY: return kTrans2SecondaryBytesOffset;
        default: return SECONDARY_PARAMETER_OFFSET;
    }
}

CifsCmdTransaction& CifsCmdTransaction::nextElement() {
    if (isPrimary) {
        isPrimary = false;

        parameterOffset = primarySetupOffset + setupCount * 2 + 2;
        if (command == SMB_COM_NT_TRANSACT) {
            parameterOffset += 2;
        } else if (command == SMB_COM_TRANSACTION) {
            parameterOffset += stringWireLength(name, parameterOffset);
        }
        pad = parameterOffset % PADDING_SIZE;
        parameterOffset += pad;

        totalParameterCount = writeParametersWireFormat(txn_buf, bufParameterOffset);
        bufDataOffset = totalParameterCount;  // data is staged right after the parameters

        int room = maxBufferSize - parameterOffset;
        parameterCount = std::clamp(totalParameterCount, 0, std::max(room, 0));
        room -= parameterCount;

        dataOffset = parameterOffset + parameterCount;
        pad1 = dataOffset % PADDING_SIZE;
        dataOffset += pad1;
        room -= pad1;

        totalDataCount = writeDataWireFormat(txn_buf, bufDataOffset);
        dataCount = std::clamp(totalDataCount, 0, std::max(room, 0));
    } else {
        if (command == SMB_COM_TRANSACTION) {
            command = SMB_COM_TRANSACTION_SECONDARY;
        } else if (command == SMB_COM_TRANSACTION2) {
            command = SMB_COM_TRANSACTION2_SECONDARY;
        } else if (command == SMB_COM_NT_TRANSACT) {
            command = SMB_COM_NT_TRANSACT_SECONDARY;
        }

        parameterDisplacement += parameterCount;

        const int bytesOffset = secondaryBytesOffset();
        if (parameterDisplacement < totalParameterCount) {
            pad = 1;
            parameterOffset = bytesOffset + 1;
        } else {
            parameterOffset = bytesOffset;  // pad keeps its value: it is written only before parameters
        }

        int room = maxBufferSize - parameterOffset - pad;
        parameterCount = std::clamp(totalParameterCount - parameterDisplacement, 0, std::max(room, 0));
        room -= parameterCount;

        dataOffset = parameterOffset + parameterCount;
        pad1 = dataOffset % PADDING_SIZE;
        dataOffset += pad1;

        dataDisplacement += dataCount;
        room -= pad1;
        dataCount = std::clamp(totalDataCount - dataDisplacement, 0, std::max(room, 0));

        // A buffer too small for any piece would send empty secondaries for ever.
        if (parameterCount == 0 && dataCount == 0) {
            throw cls::IllegalStateException("transaction does not fit into maxBufferSize " +
                                             std::to_string(maxBufferSize));
        }
    }

    if (parameterDisplacement + parameterCount >= totalParameterCount &&
        dataDisplacement + dataCount >= totalDataCount) {
        hasMore = false;
    }
    return *this;
}

int CifsCmdTransaction::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    switch (command) {
        case SMB_COM_TRANSACTION:
        case SMB_COM_TRANSACTION2:
            writeInt2(totalParameterCount, dst, dstIndex);
            writeInt2(totalDataCount, dst, dstIndex + 2);
            writeInt2(maxParameterCount, dst, dstIndex + 4);
            writeInt2(maxDataCount, dst, dstIndex + 6);
            putByte(maxSetupCount, dst, dstIndex + 8);
            putByte(0, dst, dstIndex + 9);
            writeInt2(flags, dst, dstIndex + 10);
            writeInt4(timeout, dst, dstIndex + 12);
            writeInt2(0, dst, dstIndex + 16);
            writeInt2(parameterCount, dst, dstIndex + 18);
            writeInt2(parameterOffset, dst, dstIndex + 20);
            writeInt2(dataCount, dst, dstIndex + 22);
            writeInt2(dataCount == 0 ? 0 : dataOffset, dst, dstIndex + 24);
            putByte(setupCount, dst, dstIndex + 26);
            putByte(0, dst, dstIndex + 27);
            dstIndex += 28;
            dstIndex += writeSetupWireFormat(dst, dstIndex);
            break;
        case SMB_COM_TRANSACTION_SECONDARY:
        case SMB_COM_TRANSACTION2_SECONDARY:
            writeInt2(totalParameterCount, dst, dstIndex);
            writeInt2(totalDataCount, dst, dstIndex + 2);
            writeInt2(parameterCount, dst, dstIndex + 4);
            writeInt2(parameterOffset, dst, dstIndex + 6);
            writeInt2(parameterDisplacement, dst, dstIndex + 8);
            writeInt2(dataCount, dst, dstIndex + 10);
            writeInt2(dataCount == 0 ? 0 : dataOffset, dst, dstIndex + 12);
            writeInt2(dataDisplacement, dst, dstIndex + 14);
            dstIndex += 16;
            if (command == SMB_COM_TRANSACTION2_SECONDARY) {
                writeInt2(0xFFFF, dst, dstIndex);  // FID, unused by the server
                dstIndex += 2;
            }
            break;
        default:
            break;
    }
    return dstIndex - start;
}

void CifsCmdTransaction::copyFromStaging(Bytes dst, int dstIndex, int from, int count) const {
    if (from < 0 || count < 0 || static_cast<std::size_t>(from) + static_cast<std::size_t>(count) > txn_buf.size() ||
        dstIndex < 0 || static_cast<std::size_t>(dstIndex) + static_cast<std::size_t>(count) > dst.size()) {
        throw cls::IndexOutOfBoundsException("transaction piece " + std::to_string(from) + "+" + std::to_string(count));
    }
    std::copy_n(txn_buf.begin() + from, count, dst.begin() + dstIndex);
}

void CifsCmdTransaction::padTo(Bytes dst, int& dstIndex, int offset) const {
    if (dstIndex - headerStart > offset) {
        throw cls::IllegalStateException("transaction piece at " + std::to_string(offset) + " behind " +
                                         std::to_string(dstIndex - headerStart));
    }
    while (dstIndex - headerStart < offset) putByte(0, dst, dstIndex++);
}

int CifsCmdTransaction::writeBytesWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    if (command == SMB_COM_TRANSACTION) dstIndex += writeString(name, dst, dstIndex);
    // The pads are whatever lies between here and the offsets the words announce; a primary
    // message without parameters still needs the parameter pad before its data.
    if (parameterCount > 0) {
        padTo(dst, dstIndex, parameterOffset);
        copyFromStaging(dst, dstIndex, bufParameterOffset + parameterDisplacement, parameterCount);
        dstIndex += parameterCount;
    }
    if (dataCount > 0) {
        padTo(dst, dstIndex, dataOffset);
        copyFromStaging(dst, dstIndex, bufDataOffset, dataCount);
        bufDataOffset += dataCount;
        dstIndex += dataCount;
    }
    return dstIndex - start;
}

std::string CifsCmdTransaction::toString() const {
    return ServerMessageBlock::toString() + ",totalParameterCount=" + std::to_string(totalParameterCount) +
           ",totalDataCount=" + std::to_string(totalDataCount) + ",maxParameterCount=" +
           std::to_string(maxParameterCount) + ",maxDataCount=" + std::to_string(maxDataCount) +
           ",maxSetupCount=" + std::to_string(maxSetupCount) + ",flags=0x" + util::Hexdump::toHexString(flags, 2) +
           ",timeout=" + std::to_string(timeout) + ",parameterCount=" + std::to_string(parameterCount) +
           ",parameterOffset=" + std::to_string(parameterOffset) + ",parameterDisplacement=" +
           std::to_string(parameterDisplacement) + ",dataCount=" + std::to_string(dataCount) +
           ",dataOffset=" + std::to_string(dataOffset) + ",dataDisplacement=" + std::to_string(dataDisplacement) +
           ",setupCount=" + std::to_string(setupCount) + ",pad=" + std::to_string(pad) +
           ",pad1=" + std::to_string(pad1);
}

// ---------------------------------------------------------------------------------------------

CifsCmdNtTransaction::CifsCmdNtTransaction() { primarySetupOffset = NTT_PRIMARY_SETUP_OFFSET; }

int CifsCmdNtTransaction::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    if (command == SMB_COM_NT_TRANSACT) {
        putByte(maxSetupCount, dst, dstIndex);
        writeInt2(0, dst, dstIndex + 1);
        writeInt4(totalParameterCount, dst, dstIndex + 3);
        writeInt4(totalDataCount, dst, dstIndex + 7);
        writeInt4(maxParameterCount, dst, dstIndex + 11);
        writeInt4(maxDataCount, dst, dstIndex + 15);
        writeInt4(parameterCount, dst, dstIndex + 19);
        writeInt4(parameterCount == 0 ? 0 : parameterOffset, dst, dstIndex + 23);
        writeInt4(dataCount, dst, dstIndex + 27);
        writeInt4(dataCount == 0 ? 0 : dataOffset, dst, dstIndex + 31);
        putByte(setupCount, dst, dstIndex + 35);
        writeInt2(function, dst, dstIndex + 36);
        dstIndex += 38;
        dstIndex += writeSetupWireFormat(dst, dstIndex);
    } else if (command == SMB_COM_NT_TRANSACT_SECONDARY) {
        putByte(0, dst, dstIndex);
        writeInt2(0, dst, dstIndex + 1);
        writeInt4(totalParameterCount, dst, dstIndex + 3);
        writeInt4(totalDataCount, dst, dstIndex + 7);
        writeInt4(parameterCount, dst, dstIndex + 11);
        writeInt4(parameterCount == 0 ? 0 : parameterOffset, dst, dstIndex + 15);
        writeInt4(parameterDisplacement, dst, dstIndex + 19);
        writeInt4(dataCount, dst, dstIndex + 23);
        writeInt4(dataCount == 0 ? 0 : dataOffset, dst, dstIndex + 27);
        writeInt4(dataDisplacement, dst, dstIndex + 31);
        putByte(0, dst, dstIndex + 35);
        dstIndex += 36;
    }
    return dstIndex - start;
}

}  // namespace rivorido
