#include "smb/wire/SmbComTransactionResponse.hpp"

#include <algorithm>

#include "net/LogStream.hpp"

namespace rivorido {

using util::LogStream;

void CifsCmdTransactionResponse::reset() {
    ServerMessageBlock::reset();
    bufDataStart = 0;
    bufDataStartSet_ = false;
    parametersReceived_ = dataReceived_ = 0;
    hasMore = isPrimary = true;
    parametersDone = dataDone = false;
}

int CifsCmdTransactionResponse::decode(CBytes src, int srcIndex) {
    const int n = ServerMessageBlock::decode(src, srcIndex);
    if (wordCount != 0 && byteCount == 0 && errorCode == 0) reassemble(src, srcIndex + n);
    return n;
}

void CifsCmdTransactionResponse::noteBlockStart() {
    if (!bufDataStartSet_) {
        bufDataStart = totalParameterCount;
        bufDataStartSet_ = true;
    }
}

void CifsCmdTransactionResponse::logSetupCount() const {
    if (setupCount != 0 && LogStream::enabled(3)) {
        log()->println("setupCount is not zero: " + std::to_string(setupCount));
    }
}

int CifsCmdTransactionResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    const int start = srcIndex;
    totalParameterCount = readInt2(src, srcIndex);
    noteBlockStart();
    totalDataCount = readInt2(src, srcIndex + 2);
    // 2 reserved bytes
    parameterCount = readInt2(src, srcIndex + 6);
    parameterOffset = readInt2(src, srcIndex + 8);
    parameterDisplacement = readInt2(src, srcIndex + 10);
    dataCount = readInt2(src, srcIndex + 12);
    dataOffset = readInt2(src, srcIndex + 14);
    dataDisplacement = readInt2(src, srcIndex + 16);
    setupCount = readByte(src, srcIndex + 18);
    srcIndex += 20;
    logSetupCount();
    return srcIndex - start;
}

int CifsCmdTransactionResponse::readBytesWireFormat(CBytes src, int srcIndex) { return reassemble(src, srcIndex); }

int CifsCmdTransactionResponse::reassemble(CBytes src, int srcIndex) {
    pad = pad1 = 0;
    const auto end = static_cast<std::int64_t>(src.size());
    const auto bad = [](const std::string& what) { malformed("transaction response " + what); };

    if (totalParameterCount < 0 || totalDataCount < 0 || parameterCount < 0 || dataCount < 0 ||
        parameterDisplacement < 0 || dataDisplacement < 0) {
        bad("with a negative count or displacement");
    }
    if (totalParameterCount > bufDataStart) {
        bad("announces " + std::to_string(totalParameterCount) + " parameter bytes after " +
            std::to_string(bufDataStart));
    }
    if (static_cast<std::int64_t>(bufDataStart) + totalDataCount > static_cast<std::int64_t>(txn_buf.size())) {
        bad("blocks of " + std::to_string(bufDataStart) + " + " + std::to_string(totalDataCount) +
            " bytes exceed the buffer");
    }
    if (parametersReceived_ > totalParameterCount || dataReceived_ > totalDataCount) {
        bad("totals fall below the bytes already received");
    }

    std::int64_t pos = srcIndex;
    std::int64_t paramStart = 0;
    std::int64_t dataStart = 0;
    if (parameterCount > 0) {
        paramStart = headerStart + static_cast<std::int64_t>(parameterOffset);
        if (paramStart < pos || paramStart + parameterCount > end) bad("parameters outside the message");
        if (parameterDisplacement != parametersReceived_) bad("parameter piece out of order");
        if (parametersReceived_ + parameterCount > totalParameterCount) bad("parameters beyond their total");
        pos = paramStart + parameterCount;
    }
    if (dataCount > 0) {
        dataStart = headerStart + static_cast<std::int64_t>(dataOffset);
        if (dataStart < pos || dataStart + dataCount > end) bad("data outside the message");
        if (dataDisplacement != dataReceived_) bad("data piece out of order");
        if (dataReceived_ + dataCount > totalDataCount) bad("data beyond its total");
    }

    if (parameterCount > 0) {
        pad = static_cast<int>(paramStart - srcIndex);
        std::copy_n(src.begin() + paramStart, parameterCount,
                    txn_buf.begin() + bufParameterStart + parameterDisplacement);
        parametersReceived_ += parameterCount;
    }
    if (dataCount > 0) {
        pad1 = static_cast<int>(dataStart - pos);
        std::copy_n(src.begin() + dataStart, dataCount, txn_buf.begin() + bufDataStart + dataDisplacement);
        dataReceived_ += dataCount;
    }

    if (parametersReceived_ == totalParameterCount) parametersDone = true;
    if (dataReceived_ == totalDataCount) dataDone = true;

    if (hasMore && parametersDone && dataDone) {
        hasMore = false;
        const CBytes staged(txn_buf);
        readParametersWireFormat(staged.first(static_cast<std::size_t>(bufParameterStart + totalParameterCount)),
                                 bufParameterStart, totalParameterCount);
        readDataWireFormat(staged.first(static_cast<std::size_t>(bufDataStart + totalDataCount)), bufDataStart,
                           totalDataCount);
    }
    return pad + parameterCount + pad1 + dataCount;
}

std::string CifsCmdTransactionResponse::toString() const {
    return ServerMessageBlock::toString() + ",totalParameterCount=" + std::to_string(totalParameterCount) +
           ",totalDataCount=" + std::to_string(totalDataCount) + ",parameterCount=" + std::to_string(parameterCount) +
           ",parameterOffset=" + std::to_string(parameterOffset) + ",parameterDisplacement=" +
           std::to_string(parameterDisplacement) + ",dataCount=" + std::to_string(dataCount) +
           ",dataOffset=" + std::to_string(dataOffset) + ",dataDisplacement=" + std::to_string(dataDisplacement) +
           ",setupCount=" + std::to_string(setupCount) + ",pad=" + std::to_string(pad) +
           ",pad1=" + std::to_string(pad1);
}

// ---------------------------------------------------------------------------------------------

int CifsCmdNtTransactionResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    const int start = srcIndex;
    // 3 reserved bytes
    totalParameterCount = readInt4(src, srcIndex + 3);
    noteBlockStart();
    totalDataCount = readInt4(src, srcIndex + 7);
    parameterCount = readInt4(src, srcIndex + 11);
    parameterOffset = readInt4(src, srcIndex + 15);
    parameterDisplacement = readInt4(src, srcIndex + 19);
    dataCount = readInt4(src, srcIndex + 23);
    dataOffset = readInt4(src, srcIndex + 27);
    dataDisplacement = readInt4(src, srcIndex + 31);
    setupCount = readByte(src, srcIndex + 35);
    srcIndex += 36;
    logSetupCount();
    return srcIndex - start;
}

}  // namespace rivorido
