#include "smb/cmd/CifsCmdSessionSetupAndXResponse.hpp"

#include <algorithm>

namespace rivorido {

namespace {

std::string str(bool b) { return b ? "true" : "false"; }

// Index just past the string at src[index] (alignment byte and terminator included), or `end`
// when the string has no terminator before it.
int stringEnd(std::span<const std::uint8_t> src, int index, int end, int headerStart, bool unicode) {
    if (unicode) {
        if (((index - headerStart) & 1) != 0) ++index;
        for (; index + 1 < end; index += 2) {
            if (src[static_cast<std::size_t>(index)] == 0 && src[static_cast<std::size_t>(index + 1)] == 0) {
                return index + 2;
            }
        }
        return end;
    }
    for (; index < end; ++index) {
        if (src[static_cast<std::size_t>(index)] == 0) return index + 1;
    }
    return end;
}

}  // namespace

CifsCmdSessionSetupAndXResponse::CifsCmdSessionSetupAndXResponse(std::shared_ptr<ServerMessageBlock> chained)
    : AndXServerMessageBlock(std::move(chained)) {}

int CifsCmdSessionSetupAndXResponse::writeParameterWordsWireFormat(Bytes, int) { return 0; }

int CifsCmdSessionSetupAndXResponse::writeBytesWireFormat(Bytes, int) { return 0; }

int CifsCmdSessionSetupAndXResponse::readParameterWordsWireFormat(CBytes src, int srcIndex) {
    const int start = srcIndex;
    // The caller checked that the words and the byte count behind them are inside the message.
    const int ownBytes = wordCount * 2 - 4;
    isLoggedInAsGuest = (readByte(src, srcIndex) & 0x01) == 0x01;
    srcIndex += 2;
    hasBlob_ = false;
    blob.reset();
    if (extendedSecurity && ownBytes >= 4) {
        const int blobLength = readInt2(src, srcIndex);
        srcIndex += 2;
        const int bytes = readInt2(src, start + ownBytes);
        if (blobLength > bytes) {
            malformed("security blob of " + std::to_string(blobLength) + " bytes in " + std::to_string(bytes) +
                      " bytes of the message");
        }
        blob.emplace(static_cast<std::size_t>(blobLength));
        hasBlob_ = true;
    }
    return srcIndex - start;
}

int CifsCmdSessionSetupAndXResponse::readBytesWireFormat(CBytes src, int srcIndex) {
    const int start = srcIndex;
    const int end = srcIndex + byteCount;
    requireInside(src, srcIndex, byteCount, "session setup bytes");
    // Nothing here reads past this command's own bytes.
    const CBytes own = src.first(static_cast<std::size_t>(end));

    if (hasBlob_ && blob) {
        requireInside(own, srcIndex, static_cast<std::int64_t>(blob->size()), "security blob");
        std::copy_n(own.begin() + srcIndex, blob->size(), blob->begin());
        srcIndex += static_cast<int>(blob->size());
    }
    if (srcIndex < end) {
        nativeOs = readString(own, srcIndex, end, 256, useUnicode);
        srcIndex = stringEnd(own, srcIndex, end, headerStart, useUnicode);
    }
    if (srcIndex < end) {
        nativeLanMan = readString(own, srcIndex, end, 255, useUnicode);
        srcIndex = stringEnd(own, srcIndex, end, headerStart, useUnicode);
    }
    if (!hasBlob_ && srcIndex < end) {
        primaryDomain = readString(own, srcIndex, end, 255, useUnicode);
        srcIndex = stringEnd(own, srcIndex, end, headerStart, useUnicode);
    }
    return srcIndex - start;
}

std::string CifsCmdSessionSetupAndXResponse::toString() const {
    return "CifsCmdSessionSetupAndXResponse[" + AndXServerMessageBlock::toString() +
           ",isLoggedInAsGuest=" + str(isLoggedInAsGuest) + ",nativeOs=" + nativeOs +
           ",nativeLanMan=" + nativeLanMan + ",primaryDomain=" + primaryDomain + "]";
}

}  // namespace rivorido
