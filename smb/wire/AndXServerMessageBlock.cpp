#include "smb/wire/AndXServerMessageBlock.hpp"

#include "net/Hexdump.hpp"
#include "platform/cls/Exceptions.hpp"

namespace rivorido {

AndXServerMessageBlock::AndXServerMessageBlock(std::shared_ptr<ServerMessageBlock> chained)
    : andx(std::move(chained)) {
    if (andx) andxCommand = andx->command;
}

int AndXServerMessageBlock::getBatchLimit(int) { return 0; }

int AndXServerMessageBlock::encode(Bytes dst, int dstIndex) {
    headerStart = dstIndex;
    length = writeHeaderWireFormat(dst, dstIndex);
    length += writeAndXWireFormat(dst, dstIndex + HEADER_LENGTH);
    signIfNeeded(dst);
    return length;
}

int AndXServerMessageBlock::decode(CBytes src, int srcIndex) {
    headerStart = srcIndex;
    length = readHeaderWireFormat(src, srcIndex);
    length += readAndXWireFormat(src, srcIndex + HEADER_LENGTH);
    return length;
}

int AndXServerMessageBlock::writeAndXWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    const int n = writeParameterWordsWireFormat(dst, start + 5);
    wordCount = (n + 4) / 2;
    putByte(wordCount, dst, start);
    const int bytesAt = start + 5 + n + 2;
    byteCount = writeBytesWireFormat(dst, bytesAt);
    writeInt2(byteCount, dst, start + 5 + n);
    int end = bytesAt + byteCount;

    if (andx && USE_BATCHING() && batchLevel < getBatchLimit(andx->command)) {
        andx->batchLevel = batchLevel + 1;
        putByte(andxCommand, dst, start + 1);
        putByte(0, dst, start + 2);
        andxOffset = end - headerStart;
        writeInt2(andxOffset, dst, start + 3);
        andx->useUnicode = useUnicode;
        // Offsets and string alignment of the chained part count from this header.
        andx->headerStart = headerStart;
        if (auto* chained = dynamic_cast<AndXServerMessageBlock*>(andx.get())) {
            chained->uid = uid;
            end += chained->writeAndXWireFormat(dst, end);
        } else {
            end += andx->writeBodyWireFormat(dst, end);
        }
        return end - start;
    }

    andxCommand = NO_ANDX_COMMAND;
    andx.reset();
    putByte(NO_ANDX_COMMAND, dst, start + 1);
    putByte(0, dst, start + 2);
    writeInt2(0xDEDE, dst, start + 3);
    return end - start;
}

int AndXServerMessageBlock::readAndXWireFormat(CBytes src, int srcIndex) {
    const int start = srcIndex;
    wordCount = readByte(src, start);
    if (wordCount != 0) {
        // The AndX block alone takes two words.
        if (wordCount < 2) malformed("AndX word count " + std::to_string(wordCount));
        requireInside(src, start + 1, wordCount * 2 + 2, "parameter words");
        andxCommand = src[static_cast<std::size_t>(start + 1)];
        andxOffset = readInt2(src, start + 3);
        if (andxOffset == 0) andxCommand = NO_ANDX_COMMAND;
        if (wordCount > 2) {
            readParameterWordsWireFormat(src, start + 5);
            if (command == SMB_COM_NT_CREATE_ANDX && hasExtendedParameterWords()) {
                wordCount += 8;
                requireInside(src, start + 1, wordCount * 2 + 2, "extended parameter words");
            }
        }
        srcIndex = start + 1 + wordCount * 2;
    } else {
        // No AndX block, so nothing can be chained (error answers look like this).
        andxCommand = NO_ANDX_COMMAND;
        andxOffset = 0;
        srcIndex = start + 1;
    }

    byteCount = readInt2(src, srcIndex);
    srcIndex += 2;
    requireInside(src, srcIndex, byteCount, "bytes");
    if (byteCount != 0) {
        readBytesWireFormat(src, srcIndex);
        srcIndex += byteCount;
    }

    if (errorCode != 0 || andxCommand == NO_ANDX_COMMAND) {
        andxCommand = NO_ANDX_COMMAND;
        andx.reset();
        return srcIndex - start;
    }
    if (!andx) {
        andxCommand = NO_ANDX_COMMAND;
        throw cls::RuntimeException("no andx command supplied with response");
    }

    const int next = headerStart + andxOffset;
    if (next < srcIndex || next >= static_cast<int>(src.size())) {
        malformed("andxOffset " + std::to_string(andxOffset) + " outside " + std::to_string(srcIndex - headerStart) +
                  ".." + std::to_string(static_cast<int>(src.size()) - headerStart));
    }
    andx->headerStart = headerStart;
    andx->command = andxCommand;
    andx->errorCode = errorCode;
    andx->flags = flags;
    andx->flags2 = flags2;
    andx->tid = tid;
    andx->pid = pid;
    andx->uid = uid;
    andx->mid = mid;
    andx->useUnicode = useUnicode;
    if (auto* chained = dynamic_cast<AndXServerMessageBlock*>(andx.get())) {
        srcIndex = next + chained->readAndXWireFormat(src, next);
    } else {
        srcIndex = next + andx->readBodyWireFormat(src, next);
    }
    andx->received = true;
    return srcIndex - start;
}

std::string AndXServerMessageBlock::toString() const {
    return ServerMessageBlock::toString() + ",andxCommand=0x" + util::Hexdump::toHexString(andxCommand, 2) +
           ",andxOffset=" + std::to_string(andxOffset);
}

}  // namespace rivorido
