#include "smb/cmd/Trans2FindFirst2Response.hpp"

#include "net/LogStream.hpp"
#include "platform/cls/Charset.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "smb/cmd/CifsCmdFileCodec.hpp"
#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

Trans2FindFirst2Response::Trans2FindFirst2Response() {
    command = SMB_COM_TRANSACTION2;
    subCommand = CifsCmdTransaction::TRANS2_FIND_FIRST2;
}

std::string Trans2FindFirst2Response::readName(CBytes src, int srcIndex, int len) const {
    const CBytes bytes = src.subspan(static_cast<std::size_t>(srcIndex), static_cast<std::size_t>(len));
    try {
        if (useUnicode) return cls::newString(bytes, UNI_ENCODING);
        CBytes oem = bytes;
        if (!oem.empty() && oem.back() == 0) oem = oem.first(oem.size() - 1);
        return cls::newString(oem, OEM_ENCODING());
    } catch (const cls::io::UnsupportedEncodingException& uee) {
        log()->log(2, [&] { return "Failed to decode a file name: " + uee.toString(); });
        return std::string();
    }
}

int Trans2FindFirst2Response::readParametersWireFormat(CBytes buffer, int bufferIndex, int len) {
    const int start = bufferIndex;
    const bool first = subCommand == CifsCmdTransaction::TRANS2_FIND_FIRST2;
    const int need = first ? 10 : 8;
    if (len < need) malformed("search parameters of " + std::to_string(len) + " bytes");
    requireInside(buffer, bufferIndex, need, "search parameters");
    if (first) {
        sid = readInt2(buffer, bufferIndex);
        bufferIndex += 2;
    }
    numEntries = readInt2(buffer, bufferIndex);
    isEndOfSearch = (buffer[static_cast<std::size_t>(bufferIndex) + 2] & 0x01) == 0x01;
    eaErrorOffset = readInt2(buffer, bufferIndex + 4);
    lastNameOffset = readInt2(buffer, bufferIndex + 6);
    return bufferIndex + 8 - start;
}

int Trans2FindFirst2Response::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    const int start = bufferIndex;
    const std::int64_t end = static_cast<std::int64_t>(start) + std::max(len, 0);
    if (end > static_cast<std::int64_t>(buffer.size())) malformed("search data past the message");
    lastNameBufferIndex = bufferIndex + lastNameOffset;

    results.clear();
    // The block, not the count, bounds what is reserved.
    results.reserve(static_cast<std::size_t>(std::min<std::int64_t>(numEntries, (end - start) / ENTRY_FIXED_SIZE)));
    for (int i = 0; i < numEntries; ++i) {
        if (bufferIndex + static_cast<std::int64_t>(ENTRY_FIXED_SIZE) > end) {
            malformed("search entry " + std::to_string(i) + " past the data block");
        }
        auto e = std::make_shared<SmbFindFileBothDirectoryInfo>();
        e->nextEntryOffset = readInt4(buffer, bufferIndex);
        e->fileIndex = readInt4(buffer, bufferIndex + 4);
        e->creationTime = readTime(buffer, bufferIndex + 8);
        e->lastWriteTime = readTime(buffer, bufferIndex + 24);
        e->endOfFile = readInt8(buffer, bufferIndex + 40);
        e->extFileAttributes = readInt4(buffer, bufferIndex + 56);
        e->fileNameLength = readInt4(buffer, bufferIndex + 60);
        const std::int64_t nameLen = static_cast<std::uint32_t>(e->fileNameLength);
        if (bufferIndex + ENTRY_FIXED_SIZE + nameLen > end) {
            malformed("search entry name of " + std::to_string(nameLen) + " bytes past the data block");
        }
        e->filename = readName(buffer, bufferIndex + ENTRY_FIXED_SIZE, static_cast<int>(nameLen));

        const bool last = i == numEntries - 1;
        const std::int64_t next = static_cast<std::uint32_t>(e->nextEntryOffset);
        const std::int64_t entryEnd = last || next == 0 ? end : bufferIndex + next;
        if (lastNameBufferIndex >= bufferIndex && lastNameBufferIndex < entryEnd) {
            lastName = e->filename;
            resumeKey = e->fileIndex;
        }
        results.push_back(e);
        if (last) break;
        // An offset that does not pass the entry would decode it again, or walk backwards.
        if (next < ENTRY_FIXED_SIZE || bufferIndex + next > end) {
            malformed("search entry offset " + std::to_string(next));
        }
        bufferIndex += static_cast<int>(next);
    }
    numEntries = static_cast<int>(results.size());
    return len;
}

std::string Trans2FindFirst2Response::SmbFindFileBothDirectoryInfo::toString() const {
    return "SmbFindFileBothDirectoryInfo[nextEntryOffset=" + std::to_string(nextEntryOffset) +
           ",fileIndex=" + std::to_string(fileIndex) + ",creationTime=" + filecmd::dateText(creationTime) +
           ",lastAccessTime=" + filecmd::dateText(lastAccessTime) + ",lastWriteTime=" + filecmd::dateText(lastWriteTime) +
           ",changeTime=" + filecmd::dateText(changeTime) + ",endOfFile=" + std::to_string(endOfFile) +
           ",allocationSize=" + std::to_string(allocationSize) + ",extFileAttributes=" + std::to_string(extFileAttributes) +
           ",fileNameLength=" + std::to_string(fileNameLength) + ",eaSize=" + std::to_string(eaSize) +
           ",shortNameLength=" + std::to_string(shortNameLength) + ",shortName=" + shortName + ",filename=" + filename +
           "]";
}

std::string Trans2FindFirst2Response::toString() const {
    const char* c = subCommand == CifsCmdTransaction::TRANS2_FIND_FIRST2 ? "Trans2FindFirst2Response["
                                                                          : "Trans2FindNext2Response[";
    return c + CifsCmdTransactionResponse::toString() + ",sid=" + std::to_string(sid) +
           ",searchCount=" + std::to_string(numEntries) + ",isEndOfSearch=" + (isEndOfSearch ? "true" : "false") +
           ",eaErrorOffset=" + std::to_string(eaErrorOffset) + ",lastNameOffset=" + std::to_string(lastNameOffset) +
           ",lastName=" + lastName + "]";
}

}  // namespace rivorido
