#pragma once
// The NetBIOS name service packets of RFC 1002 section 4.2 (UDP port 137): the header, the
// question section and one resource record, with the name query and node status requests
// and responses below. Nothing in the system sends them yet; they are complete so that a
// client on the network can sit behind NameServiceClient without new wire code.
//
// Decoders read only inside the span they are given: a name, count or record length that
// runs past it raises NbtException (ERR_NAM_SRVC/FMT_ERR).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/InetAddress.hpp"
#include "netbios/Name.hpp"
#include "netbios/NbtAddress.hpp"

namespace rivorido::netbios {

class NameServicePacket {
public:
    // Opcodes.
    static constexpr int QUERY = 0;
    static constexpr int WACK = 7;
    // Result codes.
    static constexpr int FMT_ERR = 0x1;
    static constexpr int SRV_ERR = 0x2;
    static constexpr int IMP_ERR = 0x4;
    static constexpr int RFS_ERR = 0x5;
    static constexpr int ACT_ERR = 0x6;
    static constexpr int CFT_ERR = 0x7;
    // Resource record types and classes.
    static constexpr int NB_IN = 0x00200001;
    static constexpr int NBSTAT_IN = 0x00210001;
    static constexpr int NB = 0x0020;
    static constexpr int NBSTAT = 0x0021;
    static constexpr int IN = 0x0001;
    static constexpr int A = 0x0001;
    static constexpr int NS = 0x0002;
    static constexpr int NULL_RR = 0x000a;  // "NULL" in RFC 1002
    // Layout.
    static constexpr int HEADER_LENGTH = 12;
    static constexpr int OPCODE_OFFSET = 2;
    static constexpr int QUESTION_OFFSET = 4;
    static constexpr int ANSWER_OFFSET = 6;
    static constexpr int AUTHORITY_OFFSET = 8;
    static constexpr int ADDITIONAL_OFFSET = 10;

    // Big-endian; cls::IndexOutOfBoundsException outside the array.
    static void writeInt2(int val, std::span<std::uint8_t> dst, int dstIndex);
    static void writeInt4(int val, std::span<std::uint8_t> dst, int dstIndex);
    static int readInt2(std::span<const std::uint8_t> src, int srcIndex);
    static int readInt4(std::span<const std::uint8_t> src, int srcIndex);
    static int readNameTrnId(std::span<const std::uint8_t> src, int srcIndex);

    NameServicePacket();
    virtual ~NameServicePacket() = default;
    NameServicePacket(const NameServicePacket&) = delete;
    NameServicePacket& operator=(const NameServicePacket&) = delete;

    // Header then body; the byte count. cls::IndexOutOfBoundsException without room.
    int writeWireFormat(std::span<std::uint8_t> dst, int dstIndex);
    // Header then body, read inside src only; the byte count.
    int readWireFormat(std::span<const std::uint8_t> src, int srcIndex);

    int writeHeaderWireFormat(std::span<std::uint8_t> dst, int dstIndex) const;
    int readHeaderWireFormat(std::span<const std::uint8_t> src, int srcIndex);
    int writeQuestionSectionWireFormat(std::span<std::uint8_t> dst, int dstIndex) const;
    int readQuestionSectionWireFormat(std::span<const std::uint8_t> src, int srcIndex);
    int writeResourceRecordWireFormat(std::span<std::uint8_t> dst, int dstIndex);
    int readResourceRecordWireFormat(std::span<const std::uint8_t> src, int srcIndex);

    virtual int writeBodyWireFormat(std::span<std::uint8_t> dst, int dstIndex) = 0;
    virtual int readBodyWireFormat(std::span<const std::uint8_t> src, int srcIndex) = 0;
    virtual int writeRDataWireFormat(std::span<std::uint8_t> dst, int dstIndex) = 0;
    // `src` ends where the record data ends; the bytes consumed (0 ends the record).
    virtual int readRDataWireFormat(std::span<const std::uint8_t> src, int srcIndex) = 0;

    virtual std::string toString() const;

    int addrIndex = 0;
    std::vector<NbtAddress::Ptr> addrEntry;
    int nameTrnId = 0;
    int opCode = 0;
    int resultCode = 0;
    int questionCount = 1;
    int answerCount = 0;
    int authorityCount = 0;
    int additionalCount = 0;
    bool received = false;
    bool isResponse = false;
    bool isAuthAnswer = false;
    bool isTruncated = false;
    bool isRecurDesired = true;
    bool isRecurAvailable = false;
    bool isBroadcast = true;
    // The record name is written as the pointer C0 0C when it is the question name object.
    std::shared_ptr<Name> questionName;
    std::shared_ptr<Name> recordName;
    int questionType = 0;
    int questionClass = IN;
    int recordType = 0;
    int recordClass = 0;
    int ttl = 0;
    int rDataLength = 0;
    std::optional<brivex::net::InetAddress> addr;
};

class NameQueryRequest : public NameServicePacket {
public:
    explicit NameQueryRequest(const Name& name);

    int writeBodyWireFormat(std::span<std::uint8_t> dst, int dstIndex) override;
    int readBodyWireFormat(std::span<const std::uint8_t> src, int srcIndex) override;
    int writeRDataWireFormat(std::span<std::uint8_t> dst, int dstIndex) override;
    int readRDataWireFormat(std::span<const std::uint8_t> src, int srcIndex) override;
    std::string toString() const override;
};

class NameQueryResponse : public NameServicePacket {
public:
    NameQueryResponse();

    int writeBodyWireFormat(std::span<std::uint8_t> dst, int dstIndex) override;
    int readBodyWireFormat(std::span<const std::uint8_t> src, int srcIndex) override;
    int writeRDataWireFormat(std::span<std::uint8_t> dst, int dstIndex) override;
    // Six bytes per entry (flags, a skipped byte, the address); nothing for a negative
    // answer or when fewer than six bytes are left.
    int readRDataWireFormat(std::span<const std::uint8_t> src, int srcIndex) override;
    std::string toString() const override;
};

class NodeStatusRequest : public NameServicePacket {
public:
    explicit NodeStatusRequest(const Name& name);

    // The question name goes out with type 0x00 whatever its own type.
    int writeBodyWireFormat(std::span<std::uint8_t> dst, int dstIndex) override;
    int readBodyWireFormat(std::span<const std::uint8_t> src, int srcIndex) override;
    int writeRDataWireFormat(std::span<std::uint8_t> dst, int dstIndex) override;
    int readRDataWireFormat(std::span<const std::uint8_t> src, int srcIndex) override;
    std::string toString() const override;
};

class NodeStatusResponse : public NameServicePacket {
public:
    explicit NodeStatusResponse(NbtAddress::Ptr queryAddress);

    int writeBodyWireFormat(std::span<std::uint8_t> dst, int dstIndex) override;
    int readBodyWireFormat(std::span<const std::uint8_t> src, int srcIndex) override;
    int writeRDataWireFormat(std::span<std::uint8_t> dst, int dstIndex) override;
    // The name count, the names (only those inside the record data), the MAC address after
    // the announced names (when it lies inside the record data) and the statistics; the
    // whole record data is consumed.
    int readRDataWireFormat(std::span<const std::uint8_t> src, int srcIndex) override;
    std::string toString() const override;

    NbtAddress::Ptr queryAddress;
    int numberOfNames = 0;
    std::vector<std::uint8_t> macAddress = std::vector<std::uint8_t>(6, 0);
    std::vector<std::uint8_t> stats;
    std::vector<NbtAddress::Ptr> addressArray;

private:
    void readNodeNameArray(std::span<const std::uint8_t> src, std::size_t at, int count);
};

}  // namespace rivorido::netbios
