#pragma once
// Small messages and a frame builder shared by the SMB codec tests.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "smb/wire/AndXServerMessageBlock.hpp"
#include "smb/wire/ServerMessageBlock.hpp"

namespace smbtest {

// Not "Bytes": message classes have a member type of that name.
using ByteVec = std::vector<std::uint8_t>;
using Bytes = ByteVec;

// A plain message whose words and bytes are given; decoding records what it saw.
class PlainMessage : public rivorido::ServerMessageBlock {
public:
    explicit PlainMessage(int cmd = SMB_COM_ECHO, ByteVec w = {}, ByteVec b = {}) : words(std::move(w)), bytes(std::move(b)) {
        command = cmd;
    }
    int writeParameterWordsWireFormat(std::span<std::uint8_t> dst, int i) override { return put(words, dst, i); }
    int writeBytesWireFormat(std::span<std::uint8_t> dst, int i) override { return put(bytes, dst, i); }
    int readParameterWordsWireFormat(std::span<const std::uint8_t> src, int i) override {
        seenWords.assign(src.begin() + i, src.begin() + i + wordCount * 2);
        return wordCount * 2;
    }
    int readBytesWireFormat(std::span<const std::uint8_t> src, int i) override {
        seenBytes.assign(src.begin() + i, src.begin() + i + byteCount);
        return byteCount;
    }

    static int put(const ByteVec& v, std::span<std::uint8_t> dst, int i) {
        if (!v.empty()) std::memcpy(dst.data() + i, v.data(), v.size());
        return static_cast<int>(v.size());
    }

    ByteVec words, bytes, seenWords, seenBytes;
};

// An AndX message with given own words (after the AndX block) and bytes.
class AndXMessage : public rivorido::AndXServerMessageBlock {
public:
    explicit AndXMessage(int cmd, ByteVec w = {}, ByteVec b = {}, std::shared_ptr<ServerMessageBlock> chained = nullptr)
        : AndXServerMessageBlock(std::move(chained)), words(std::move(w)), bytes(std::move(b)) {
        command = cmd;
    }
    int getBatchLimit(int) override { return batchLimit; }
    int writeParameterWordsWireFormat(std::span<std::uint8_t> dst, int i) override {
        return PlainMessage::put(words, dst, i);
    }
    int writeBytesWireFormat(std::span<std::uint8_t> dst, int i) override { return PlainMessage::put(bytes, dst, i); }
    int readParameterWordsWireFormat(std::span<const std::uint8_t> src, int i) override {
        const int n = wordCount * 2 - 4;
        seenWords.assign(src.begin() + i, src.begin() + i + n);
        if (extendedMarker >= 0 && n > 0) extended = src[static_cast<std::size_t>(i)] == extendedMarker;
        return n;
    }
    int readBytesWireFormat(std::span<const std::uint8_t> src, int i) override {
        seenBytes.assign(src.begin() + i, src.begin() + i + byteCount);
        return byteCount;
    }
    bool hasExtendedParameterWords() const override { return extended; }

    int batchLimit = 0;
    int extendedMarker = -1;  // the first own byte that marks the extended form, or none
    bool extended = false;
    ByteVec words, bytes, seenWords, seenBytes;
};

// Writes a message header and body the way a server would.
struct Frame {
    Bytes b;
    explicit Frame(int command, std::uint32_t status = 0, int flags = 0x98, int flags2 = 0xC803, int tid = 0,
                   int pid = 0, int uid = 0, int mid = 0) {
        b = {0xFF, 'S', 'M', 'B', static_cast<std::uint8_t>(command)};
        u32(status);
        u8(flags);
        u16(flags2);
        for (int i = 0; i < 12; ++i) u8(0);
        u16(tid);
        u16(pid);
        u16(uid);
        u16(mid);
    }
    Frame& u8(int v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Frame& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Frame& u32(std::uint32_t v) { return u16(static_cast<int>(v & 0xFFFF)).u16(static_cast<int>(v >> 16)); }
    Frame& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    int size() const { return static_cast<int>(b.size()); }
    void set16(int at, int v) {
        b[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v);
        b[static_cast<std::size_t>(at + 1)] = static_cast<std::uint8_t>(v >> 8);
    }
};

// A heap copy of exactly the given bytes, so that AddressSanitizer sees any read past them.
class Exact {
public:
    explicit Exact(const Bytes& v) : n_(v.size()), p_(new std::uint8_t[v.size() ? v.size() : 1]) {
        if (n_) std::memcpy(p_.get(), v.data(), n_);
    }
    std::span<const std::uint8_t> span() const { return {p_.get(), n_}; }

private:
    std::size_t n_;
    std::unique_ptr<std::uint8_t[]> p_;
};

inline std::string hex(std::span<const std::uint8_t> v) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ' ';
        s += d[v[i] >> 4];
        s += d[v[i] & 15];
    }
    return s;
}

}  // namespace smbtest
