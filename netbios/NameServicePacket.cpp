#include "netbios/NameServicePacket.hpp"

#include "net/Hexdump.hpp"
#include "netbios/NbtException.hpp"
#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"

namespace rivorido::netbios {

namespace {

using util::Hexdump;

std::size_t room(std::size_t size, int index, std::size_t need) {
    if (index < 0 || static_cast<std::size_t>(index) > size || size - static_cast<std::size_t>(index) < need)
        throw cls::IndexOutOfBoundsException("index " + std::to_string(index) + " outside " + std::to_string(size));
    return static_cast<std::size_t>(index);
}

// A received packet that runs past its datagram.
std::size_t need(std::span<const std::uint8_t> src, int index, std::size_t n) {
    if (index < 0 || static_cast<std::size_t>(index) > src.size() || src.size() - static_cast<std::size_t>(index) < n)
        throw NbtException(NbtException::ERR_NAM_SRVC, NbtException::FMT_ERR);
    return static_cast<std::size_t>(index);
}

int int2(std::span<const std::uint8_t> src, int index) {
    const std::size_t i = need(src, index, 2);
    return (src[i] << 8) | src[i + 1];
}

int int4(std::span<const std::uint8_t> src, int index) {
    const std::size_t i = need(src, index, 4);
    return static_cast<int>((std::uint32_t{src[i]} << 24) | (std::uint32_t{src[i + 1]} << 16) |
                            (std::uint32_t{src[i + 2]} << 8) | std::uint32_t{src[i + 3]});
}

std::string boolText(bool b) { return b ? "true" : "false"; }

std::string nameText(const std::shared_ptr<Name>& n) { return n ? n->toString() : "null"; }

std::string classText(int c) { return c == NameServicePacket::IN ? "IN" : "0x" + Hexdump::toHexString(c, 4); }

std::string entriesText(const std::vector<NbtAddress::Ptr>& entries) {
    std::string s = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) s += ",";
        s += entries[i] ? entries[i]->toString() : "null";
    }
    return s + "]";
}

}  // namespace

// ---- static helpers

void NameServicePacket::writeInt2(int val, std::span<std::uint8_t> dst, int dstIndex) {
    const std::size_t i = room(dst.size(), dstIndex, 2);
    dst[i] = static_cast<std::uint8_t>(val >> 8);
    dst[i + 1] = static_cast<std::uint8_t>(val);
}

void NameServicePacket::writeInt4(int val, std::span<std::uint8_t> dst, int dstIndex) {
    const std::size_t i = room(dst.size(), dstIndex, 4);
    const auto v = static_cast<std::uint32_t>(val);
    dst[i] = static_cast<std::uint8_t>(v >> 24);
    dst[i + 1] = static_cast<std::uint8_t>(v >> 16);
    dst[i + 2] = static_cast<std::uint8_t>(v >> 8);
    dst[i + 3] = static_cast<std::uint8_t>(v);
}

int NameServicePacket::readInt2(std::span<const std::uint8_t> src, int srcIndex) {
    const std::size_t i = room(src.size(), srcIndex, 2);
    return (src[i] << 8) | src[i + 1];
}

int NameServicePacket::readInt4(std::span<const std::uint8_t> src, int srcIndex) {
    const std::size_t i = room(src.size(), srcIndex, 4);
    return static_cast<int>((std::uint32_t{src[i]} << 24) | (std::uint32_t{src[i + 1]} << 16) |
                            (std::uint32_t{src[i + 2]} << 8) | std::uint32_t{src[i + 3]});
}

int NameServicePacket::readNameTrnId(std::span<const std::uint8_t> src, int srcIndex) {
    return readInt2(src, srcIndex);
}

// ---- the packet

NameServicePacket::NameServicePacket() = default;

int NameServicePacket::writeWireFormat(std::span<std::uint8_t> dst, int dstIndex) {
    const int start = dstIndex;
    dstIndex += writeHeaderWireFormat(dst, dstIndex);
    dstIndex += writeBodyWireFormat(dst, dstIndex);
    return dstIndex - start;
}

int NameServicePacket::readWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    const int start = srcIndex;
    srcIndex += readHeaderWireFormat(src, srcIndex);
    srcIndex += readBodyWireFormat(src, srcIndex);
    return srcIndex - start;
}

int NameServicePacket::writeHeaderWireFormat(std::span<std::uint8_t> dst, int dstIndex) const {
    const std::size_t i = room(dst.size(), dstIndex, HEADER_LENGTH);
    writeInt2(nameTrnId, dst, dstIndex);
    dst[i + OPCODE_OFFSET] = static_cast<std::uint8_t>((isResponse ? 0x80 : 0x00) + ((opCode << 3) & 0x78) +
                                                       (isAuthAnswer ? 0x04 : 0x00) + (isTruncated ? 0x02 : 0x00) +
                                                       (isRecurDesired ? 0x01 : 0x00));
    dst[i + OPCODE_OFFSET + 1] = static_cast<std::uint8_t>((isRecurAvailable ? 0x80 : 0x00) +
                                                           (isBroadcast ? 0x10 : 0x00) + (resultCode & 0x0F));
    writeInt2(questionCount, dst, dstIndex + QUESTION_OFFSET);
    writeInt2(answerCount, dst, dstIndex + ANSWER_OFFSET);
    writeInt2(authorityCount, dst, dstIndex + AUTHORITY_OFFSET);
    writeInt2(additionalCount, dst, dstIndex + ADDITIONAL_OFFSET);
    return HEADER_LENGTH;
}

int NameServicePacket::readHeaderWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    const std::size_t i = need(src, srcIndex, HEADER_LENGTH);
    nameTrnId = int2(src, srcIndex);
    const std::uint8_t b2 = src[i + OPCODE_OFFSET], b3 = src[i + OPCODE_OFFSET + 1];
    isResponse = (b2 & 0x80) != 0;
    opCode = (b2 >> 3) & 0x0F;
    isAuthAnswer = (b2 & 0x04) != 0;
    isTruncated = (b2 & 0x02) != 0;
    isRecurDesired = (b2 & 0x01) != 0;
    isRecurAvailable = (b3 & 0x80) != 0;
    isBroadcast = (b3 & 0x10) != 0;
    resultCode = b3 & 0x0F;
    questionCount = int2(src, srcIndex + QUESTION_OFFSET);
    answerCount = int2(src, srcIndex + ANSWER_OFFSET);
    authorityCount = int2(src, srcIndex + AUTHORITY_OFFSET);
    additionalCount = int2(src, srcIndex + ADDITIONAL_OFFSET);
    return HEADER_LENGTH;
}

int NameServicePacket::writeQuestionSectionWireFormat(std::span<std::uint8_t> dst, int dstIndex) const {
    const int start = dstIndex;
    const Name empty;
    const Name& q = questionName ? *questionName : empty;
    room(dst.size(), dstIndex, static_cast<std::size_t>(q.wireLength()) + 4);
    dstIndex += q.writeWireFormat(dst, dstIndex);
    writeInt2(questionType, dst, dstIndex);
    dstIndex += 2;
    writeInt2(questionClass, dst, dstIndex);
    dstIndex += 2;
    return dstIndex - start;
}

int NameServicePacket::readQuestionSectionWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    const int start = srcIndex;
    if (!questionName) questionName = std::make_shared<Name>();
    srcIndex += questionName->readWireFormat(src, srcIndex);
    questionType = int2(src, srcIndex);
    srcIndex += 2;
    questionClass = int2(src, srcIndex);
    srcIndex += 2;
    return srcIndex - start;
}

int NameServicePacket::writeResourceRecordWireFormat(std::span<std::uint8_t> dst, int dstIndex) {
    const int start = dstIndex;
    if (recordName && recordName == questionName) {
        const std::size_t i = room(dst.size(), dstIndex, 2);
        dst[i] = 0xC0;  // a pointer to the question name at offset 12
        dst[i + 1] = 0x0C;
        dstIndex += 2;
    } else {
        const Name empty;
        dstIndex += (recordName ? *recordName : empty).writeWireFormat(dst, dstIndex);
    }
    room(dst.size(), dstIndex, 10);
    writeInt2(recordType, dst, dstIndex);
    dstIndex += 2;
    writeInt2(recordClass, dst, dstIndex);
    dstIndex += 2;
    writeInt4(ttl, dst, dstIndex);
    dstIndex += 4;
    rDataLength = writeRDataWireFormat(dst, dstIndex + 2);
    writeInt2(rDataLength, dst, dstIndex);
    dstIndex += 2 + rDataLength;
    return dstIndex - start;
}

int NameServicePacket::readResourceRecordWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    const int start = srcIndex;
    const std::size_t i = need(src, srcIndex, 1);
    if (src[i] >= 0xC0) {
        need(src, srcIndex, 2);
        recordName = questionName;
        srcIndex += 2;
    } else {
        if (!recordName || recordName == questionName) recordName = std::make_shared<Name>();
        srcIndex += recordName->readWireFormat(src, srcIndex);
    }
    recordType = int2(src, srcIndex);
    srcIndex += 2;
    recordClass = int2(src, srcIndex);
    srcIndex += 2;
    ttl = int4(src, srcIndex);
    srcIndex += 4;
    rDataLength = int2(src, srcIndex);
    srcIndex += 2;

    // The record data must lie inside the datagram, and its decoders see nothing past it.
    const std::size_t dataAt = need(src, srcIndex, static_cast<std::size_t>(rDataLength));
    const auto record = src.first(dataAt + static_cast<std::size_t>(rDataLength));
    const int end = srcIndex + rDataLength;
    addrEntry.assign(static_cast<std::size_t>(rDataLength / 6), nullptr);
    for (addrIndex = 0; srcIndex < end; ++addrIndex) {
        const int n = readRDataWireFormat(record, srcIndex);
        if (n <= 0) break;  // the rest of the record data is skipped
        srcIndex += n;
    }
    return end - start;
}

std::string NameServicePacket::toString() const {
    std::string opCodeString;
    switch (opCode) {
        case QUERY: opCodeString = "QUERY"; break;
        case WACK: opCodeString = "WACK"; break;
        default: opCodeString = std::to_string(opCode); break;
    }
    std::string resultCodeString;
    switch (resultCode) {
        case FMT_ERR: resultCodeString = "FMT_ERR"; break;
        case SRV_ERR: resultCodeString = "SRV_ERR"; break;
        case IMP_ERR: resultCodeString = "IMP_ERR"; break;
        case RFS_ERR: resultCodeString = "RFS_ERR"; break;
        case ACT_ERR: resultCodeString = "ACT_ERR"; break;
        case CFT_ERR: resultCodeString = "CFT_ERR"; break;
        default: resultCodeString = "0x" + Hexdump::toHexString(resultCode, 1); break;
    }
    std::string questionTypeString;
    switch (questionType) {
        case NB: questionTypeString = "NB"; break;
        case NBSTAT: questionTypeString = "NBSTAT"; break;
        default: questionTypeString = "0x" + Hexdump::toHexString(questionType, 4); break;
    }
    std::string recordTypeString;
    switch (recordType) {
        case A: recordTypeString = "A"; break;
        case NS: recordTypeString = "NS"; break;
        case NULL_RR: recordTypeString = "NULL"; break;
        case NB: recordTypeString = "NB"; break;
        case NBSTAT: recordTypeString = "NBSTAT"; break;
        default: recordTypeString = "0x" + Hexdump::toHexString(recordType, 4); break;
    }
    return "nameTrnId=" + std::to_string(nameTrnId) + ",isResponse=" + boolText(isResponse) +
           ",opCode=" + opCodeString + ",isAuthAnswer=" + boolText(isAuthAnswer) +
           ",isTruncated=" + boolText(isTruncated) + ",isRecurAvailable=" + boolText(isRecurAvailable) +
           ",isRecurDesired=" + boolText(isRecurDesired) + ",isBroadcast=" + boolText(isBroadcast) +
           ",resultCode=" + std::to_string(resultCode) + ",questionCount=" + std::to_string(questionCount) +
           ",answerCount=" + std::to_string(answerCount) + ",authorityCount=" + std::to_string(authorityCount) +
           ",additionalCount=" + std::to_string(additionalCount) + ",questionName=" + nameText(questionName) +
           ",questionType=" + questionTypeString + ",questionClass=" + classText(questionClass) +
           ",recordName=" + nameText(recordName) + ",recordType=" + recordTypeString +
           ",recordClass=" + classText(recordClass) + ",ttl=" + std::to_string(ttl) +
           ",rDataLength=" + std::to_string(rDataLength) + ",resultCodeString=" + resultCodeString +
           ",questionClassString=" + ",, recordClassString=";
}

// ---- name query

NameQueryRequest::NameQueryRequest(const Name& name) {
    questionName = std::make_shared<Name>(name);
    questionType = NB;
}

int NameQueryRequest::writeBodyWireFormat(std::span<std::uint8_t> dst, int dstIndex) {
    return writeQuestionSectionWireFormat(dst, dstIndex);
}

int NameQueryRequest::readBodyWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    return readQuestionSectionWireFormat(src, srcIndex);
}

int NameQueryRequest::writeRDataWireFormat(std::span<std::uint8_t>, int) { return 0; }

int NameQueryRequest::readRDataWireFormat(std::span<const std::uint8_t>, int) { return 0; }

std::string NameQueryRequest::toString() const { return "NameQueryRequest[" + NameServicePacket::toString() + "]"; }

NameQueryResponse::NameQueryResponse() { recordName = std::make_shared<Name>(); }

int NameQueryResponse::writeBodyWireFormat(std::span<std::uint8_t>, int) { return 0; }

int NameQueryResponse::readBodyWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    return readResourceRecordWireFormat(src, srcIndex);
}

int NameQueryResponse::writeRDataWireFormat(std::span<std::uint8_t>, int) { return 0; }

int NameQueryResponse::readRDataWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    if (resultCode != 0 || opCode != QUERY) return 0;
    if (srcIndex < 0 || static_cast<std::size_t>(srcIndex) > src.size() ||
        src.size() - static_cast<std::size_t>(srcIndex) < 6 ||
        static_cast<std::size_t>(addrIndex) >= addrEntry.size())
        return 0;
    const auto i = static_cast<std::size_t>(srcIndex);
    const bool groupName = (src[i] & 0x80) != 0;
    const int nodeType = (src[i] & 0x60) >> 5;
    const int address = int4(src, srcIndex + 2);
    const Name empty;
    addrEntry[static_cast<std::size_t>(addrIndex)] =
        address != 0 ? std::make_shared<NbtAddress>(recordName ? *recordName : empty, address, groupName, nodeType)
                     : nullptr;
    return 6;
}

std::string NameQueryResponse::toString() const {
    return "NameQueryResponse[" + NameServicePacket::toString() + ",addrEntry=" + entriesText(addrEntry) + "]";
}

// ---- node status

NodeStatusRequest::NodeStatusRequest(const Name& name) {
    questionName = std::make_shared<Name>(name);
    questionType = NBSTAT;
    isRecurDesired = false;
    isBroadcast = false;
}

int NodeStatusRequest::writeBodyWireFormat(std::span<std::uint8_t> dst, int dstIndex) {
    const int type = questionName->hexCode;
    questionName->hexCode = 0x00;  // a node status always asks for type 0x00
    try {
        const int n = writeQuestionSectionWireFormat(dst, dstIndex);
        questionName->hexCode = type;
        return n;
    } catch (...) {
        questionName->hexCode = type;
        throw;
    }
}

int NodeStatusRequest::readBodyWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    return readQuestionSectionWireFormat(src, srcIndex);
}

int NodeStatusRequest::writeRDataWireFormat(std::span<std::uint8_t>, int) { return 0; }

int NodeStatusRequest::readRDataWireFormat(std::span<const std::uint8_t>, int) { return 0; }

std::string NodeStatusRequest::toString() const { return "NodeStatusRequest[" + NameServicePacket::toString() + "]"; }

NodeStatusResponse::NodeStatusResponse(NbtAddress::Ptr query) : queryAddress(std::move(query)) {
    recordName = std::make_shared<Name>();
}

int NodeStatusResponse::writeBodyWireFormat(std::span<std::uint8_t>, int) { return 0; }

int NodeStatusResponse::readBodyWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    return readResourceRecordWireFormat(src, srcIndex);
}

int NodeStatusResponse::writeRDataWireFormat(std::span<std::uint8_t>, int) { return 0; }

int NodeStatusResponse::readRDataWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    if (srcIndex < 0 || static_cast<std::size_t>(srcIndex) >= src.size()) return 0;
    const auto start = static_cast<std::size_t>(srcIndex);
    numberOfNames = src[start];
    const std::size_t table = start + 1;
    const std::size_t avail = src.size() - table;
    const std::size_t namesLength = 18 * static_cast<std::size_t>(numberOfNames);
    // The MAC address follows the announced names; it is read only when it lies inside the
    // record data (it is the first field of the statistics).
    macAddress.assign(6, 0);
    if (namesLength + 6 <= avail)
        macAddress.assign(src.begin() + static_cast<std::ptrdiff_t>(table + namesLength),
                          src.begin() + static_cast<std::ptrdiff_t>(table + namesLength + 6));
    const int readable = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(numberOfNames), avail / 18));
    readNodeNameArray(src, table, readable);
    stats.clear();
    if (namesLength < avail)
        stats.assign(src.begin() + static_cast<std::ptrdiff_t>(table + namesLength), src.end());
    return static_cast<int>(src.size() - start);
}

void NodeStatusResponse::readNodeNameArray(std::span<const std::uint8_t> src, std::size_t at, int count) {
    addressArray.clear();
    if (!queryAddress) return;
    const cls::Charset& macRoman = cls::Charset::forName(Name::OEM_ENCODING);
    const Name query = queryAddress->hostName();
    const bool unknown = query == NbtAddress::UNKNOWN_NAME();
    bool added = false;
    for (int k = 0; k < count; ++k, at += 18) {
        std::size_t len = 15;
        while (len > 0 && src[at + len - 1] == 0x20) --len;
        const std::string n = macRoman.decode(src.subspan(at, len));
        const int hexCode = src[at + 15];
        const std::uint8_t flags = src[at + 16];
        const bool groupName = (flags & 0x80) != 0;
        const int nodeType = (flags & 0x60) >> 5;
        const bool beingDeleted = (flags & 0x10) != 0;
        const bool inConflict = (flags & 0x08) != 0;
        const bool active = (flags & 0x04) != 0;
        const bool permanent = (flags & 0x02) != 0;
        if (!added && query.hexCode == hexCode && (unknown || query.name == n)) {
            std::optional<Name> renamed;
            if (unknown) renamed = Name(n, hexCode, query.scope);
            queryAddress->applyNodeStatus(renamed, groupName, nodeType, beingDeleted, inConflict, active, permanent,
                                          macAddress);
            added = true;
            addressArray.push_back(queryAddress);
        } else {
            addressArray.push_back(std::make_shared<NbtAddress>(Name(n, hexCode, query.scope),
                                                                queryAddress->getAddressValue(), groupName, nodeType,
                                                                beingDeleted, inConflict, active, permanent,
                                                                macAddress));
        }
    }
}

std::string NodeStatusResponse::toString() const {
    return "NodeStatusResponse[" + NameServicePacket::toString() + "]";
}

}  // namespace rivorido::netbios
