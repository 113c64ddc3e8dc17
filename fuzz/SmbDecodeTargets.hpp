#pragma once
// Feeds one received SMB1 message through every decoder of the message codec and the
// transaction layer. Shared by the libFuzzer entry point and the corpus replay test.
//
// A decoder may refuse its input only with the malformed-message failure (an I/O failure)
// or with one of the few run-time failures its format defines; anything else escapes as
// UnexpectedFailure, and a read outside the input is for AddressSanitizer to catch.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "smb/wire/AndXServerMessageBlock.hpp"
#include "smb/wire/BufferCache.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"
#include "smb/cmd/CifsCmdNTCreateAndXResponse.hpp"
#include "smb/cmd/CifsCmdOpenAndXResponse.hpp"
#include "smb/cmd/CifsCmdQueryInformationResponse.hpp"
#include "smb/cmd/CifsCmdReadAndXResponse.hpp"
#include "smb/cmd/CifsCmdWriteAndXResponse.hpp"
#include "smb/cmd/CifsCmdWriteResponse.hpp"
#include "smb/cmd/Trans2FindFirst2Response.hpp"
#include "smb/cmd/Trans2GetDfsReferralResponse.hpp"
#include "smb/cmd/Trans2QueryFSInformationResponse.hpp"
#include "smb/cmd/Trans2QueryPathInformationResponse.hpp"

namespace smbfuzz {

using CBytes = std::span<const std::uint8_t>;

struct UnexpectedFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads its words and bytes the way real messages do: integers and strings through the codec.
class Plain : public rivorido::ServerMessageBlock {
public:
    int writeParameterWordsWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    int writeBytesWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    int readParameterWordsWireFormat(CBytes src, int i) override {
        for (int w = 0; w < wordCount; ++w) sum += readInt2(src, i + 2 * w);
        return wordCount * 2;
    }
    int readBytesWireFormat(CBytes src, int i) override {
        text = readString(src, i, i + byteCount, 256, useUnicode);
        return byteCount;
    }
    long sum = 0;
    std::string text;
};

class AndX : public rivorido::AndXServerMessageBlock {
public:
    AndX(int cmd, std::shared_ptr<ServerMessageBlock> chained) : AndXServerMessageBlock(std::move(chained)) {
        command = cmd;
    }
    int getBatchLimit(int) override { return 2; }
    int writeParameterWordsWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    int writeBytesWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    int readParameterWordsWireFormat(CBytes src, int i) override {
        // An NT_CREATE_ANDX answer marks its extended form in its own words.
        extended = command == SMB_COM_NT_CREATE_ANDX && readByte(src, i) == 1;
        return wordCount * 2 - 4;
    }
    int readBytesWireFormat(CBytes src, int i) override {
        text = readString(src, i, i + byteCount, 256, useUnicode);
        return byteCount;
    }
    bool hasExtendedParameterWords() const override { return extended; }
    bool extended = false;
    std::string text;
};

class Trans : public rivorido::CifsCmdTransactionResponse {
public:
    int readParametersWireFormat(CBytes b, int i, int len) override {
        for (int k = 0; k + 1 < len; k += 2) sum += readInt2(b, i + k);
        return len;
    }
    int readDataWireFormat(CBytes b, int i, int len) override {
        for (int k = 0; k + 3 < len; k += 4) sum += readInt4(b, i + k);
        return len;
    }
    long sum = 0;
};

class NtTrans : public rivorido::CifsCmdNtTransactionResponse {
public:
    int readParametersWireFormat(CBytes, int, int len) override { return len; }
    int readDataWireFormat(CBytes b, int i, int len) override {
        if (len >= 8) sum += readInt8(b, i + len - 8);
        return len;
    }
    long sum = 0;
};

inline bool permittedRuntimeFailure(const cls::RuntimeException& e) {
    if (dynamic_cast<const cls::IndexOutOfBoundsException*>(&e) != nullptr) return false;
    const std::string m = e.getMessage().value_or("");
    return m.rfind("zero termination not found", 0) == 0 || m == "no andx command supplied with response" ||
           (m.rfind("Version ", 0) == 0 && m.ends_with(" referral not supported."));
}

// Runs f; a permitted refusal ends it quietly.
template <typename F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const cls::io::IOException&) {
    } catch (const cls::RuntimeException& e) {
        if (!permittedRuntimeFailure(e)) throw UnexpectedFailure(std::string(what) + ": " + e.what());
    } catch (const std::exception& e) {
        throw UnexpectedFailure(std::string(what) + ": " + e.what());
    }
}

template <typename Response>
void decodeTransaction(CBytes in, int index, Response& rsp) {
    rsp.reset();
    rsp.txn_buf = rivorido::BufferCache::getBuffer();
    struct GiveBack {
        Response& r;
        ~GiveBack() { rivorido::BufferCache::releaseBuffer(std::move(r.txn_buf)); }
    } giveBack{rsp};
    // The same message twice: a first answer, then as a continuation of itself.
    for (int round = 0; round < 2 && rsp.hasMoreElements(); ++round) {
        rsp.decode(in, index);
        rsp.nextElement();
    }
}

// `message` is one received message, header first.
inline void decodeEverything(CBytes message) {
    // An exact copy, so that any read past the end is a heap overflow; and one behind a
    // 4-byte prefix, as the transport decodes at index 4.
    const std::size_t n = message.size();
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n ? n : 1]);
    if (n) std::memcpy(exact.get(), message.data(), n);
    const CBytes in(exact.get(), n);
    std::unique_ptr<std::uint8_t[]> framed(new std::uint8_t[n + 4]);
    std::memset(framed.get(), 0, 4);
    if (n) std::memcpy(framed.get() + 4, message.data(), n);
    const CBytes inFramed(framed.get(), n + 4);

    guarded("blank", [&] { rivorido::CifsComBlankResponse().decode(in, 0); });
    guarded("plain", [&] {
        Plain m;
        m.useUnicode = n > 11 && (in[11] & 0x80) != 0;
        m.decode(inFramed, 4);
    });
    guarded("andx chain", [&] {
        auto last = std::make_shared<Plain>();
        auto middle = std::make_shared<AndX>(rivorido::ServerMessageBlock::SMB_COM_TREE_CONNECT_ANDX, last);
        AndX head(n > 4 ? in[4] : 0, middle);
        head.useUnicode = true;
        head.decode(in, 0);
    });
    guarded("andx alone", [&] {
        AndX head(n > 4 ? in[4] : 0, nullptr);
        head.decode(inFramed, 4);
    });
    guarded("transaction", [&] {
        Trans rsp;
        decodeTransaction(inFramed, 4, rsp);
    });
    guarded("nt transaction", [&] {
        NtTrans rsp;
        decodeTransaction(in, 0, rsp);
    });
    guarded("dfs referral", [&] {
        rivorido::Trans2GetDfsReferralResponse rsp;
        decodeTransaction(inFramed, 4, rsp);
    });
    // The file command answers, as the transport decodes them.
    guarded("open andx", [&] { rivorido::CifsCmdOpenAndXResponse().decode(inFramed, 4); });
    for (bool extended : {false, true}) {
        guarded("nt create andx", [&] {
            rivorido::CifsCmdNTCreateAndXResponse rsp;
            rsp.isExtended = extended;
            rsp.decode(inFramed, 4);
        });
    }
    guarded("read andx", [&] {
        std::uint8_t target[64];
        rivorido::CifsCmdReadAndXResponse rsp(target, 3);
        rsp.decode(inFramed, 4);
    });
    guarded("write andx", [&] { rivorido::CifsCmdWriteAndXResponse().decode(inFramed, 4); });
    guarded("write", [&] { rivorido::CifsCmdWriteResponse().decode(inFramed, 4); });
    guarded("query information", [&] { rivorido::CifsCmdQueryInformationResponse(3600000).decode(inFramed, 4); });
    // The TRANS2 answers of the file layer, whole and by section.
    for (int sub : {rivorido::CifsCmdTransaction::TRANS2_FIND_FIRST2, rivorido::CifsCmdTransaction::TRANS2_FIND_NEXT2}) {
        guarded("find", [&] {
            rivorido::Trans2FindFirst2Response rsp;
            rsp.subCommand = sub;
            decodeTransaction(inFramed, 4, rsp);
        });
    }
    for (int level : {0x101, 0x102}) {
        guarded("query path", [&] {
            rivorido::Trans2QueryPathInformationResponse rsp(level);
            decodeTransaction(inFramed, 4, rsp);
        });
    }
    for (int level : {1, 0x103, 1007}) {
        guarded("query fs", [&] {
            rivorido::Trans2QueryFSInformationResponse rsp(level);
            decodeTransaction(inFramed, 4, rsp);
        });
    }
    for (bool unicode : {false, true}) {
        guarded("find data", [&] {
            rivorido::Trans2FindFirst2Response rsp;
            rsp.useUnicode = unicode;
            // The first bytes stand for the parameter block: the count and last-name offset.
            rsp.numEntries = n >= 2 ? in[0] | (in[1] << 8) : 0;
            rsp.lastNameOffset = n >= 4 ? in[2] | (in[3] << 8) : 0;
            rsp.readDataWireFormat(in, 0, static_cast<int>(n));
            (void)rsp.readParametersWireFormat(in, 0, static_cast<int>(n));
        });
        guarded("dfs referral data", [&] {
            rivorido::Trans2GetDfsReferralResponse rsp;
            rsp.flags2 = unicode ? 0x8000 : 0;
            rsp.readDataWireFormat(in, 0, static_cast<int>(n));
        });
        guarded("strings", [&] {
            Plain m;
            for (int at : {0, 1, 7, static_cast<int>(n / 2)}) {
                guarded("string", [&] { (void)m.readString(in, at, 64, unicode); });
                guarded("bounded string", [&] { (void)m.readString(in, at, at + 9, 64, unicode); });
                guarded("string length", [&] { (void)m.readStringLength(in, at, 64); });
            }
        });
    }
}

}  // namespace smbfuzz
