#include "smb/conn/SigningDigest.hpp"

#include <algorithm>
#include <cstring>

#include "net/Hexdump.hpp"
#include "net/LogStream.hpp"
#include "net/MessageDigest.hpp"
#include "platform/cls/Exceptions.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace rivorido {

using util::Hexdump;
using util::LogStream;

namespace {

constexpr int kSignatureOffset = CifsCmdConstants::SIGNATURE_OFFSET;
constexpr int kSignatureEnd = kSignatureOffset + 8;  // 22: where hashing resumes after the field
constexpr int kDumpLimit = 256;

const std::shared_ptr<LogStream>& log() {
    static const std::shared_ptr<LogStream> instance = LogStream::getInstance();
    return instance;
}

std::unique_ptr<brivex::security::MessageDigest> newMd5() {
    try {
        return brivex::security::MessageDigest::getInstance("MD5");
    } catch (const cls::Throwable& e) {
        if (LogStream::enabled(1)) e.printStackTrace(*log());
        throw CifsException("MD5", cls::Cause(e.clone()));
    }
}

// Session setups and tree connects carry password hashes (part of a 40-byte MAC key) or
// passwords: their bytes are never dumped.
bool carriesSecrets(std::span<const std::uint8_t> data, int offset) {
    const auto at = static_cast<std::size_t>(offset) + CifsCmdConstants::CMD_OFFSET;
    if (offset < 0 || at >= data.size()) return true;
    const int command = data[at];
    return command == ServerMessageBlock::SMB_COM_SESSION_SETUP_ANDX ||
           command == ServerMessageBlock::SMB_COM_TREE_CONNECT_ANDX;
}

void requireRange(std::size_t size, std::int64_t offset, std::int64_t length, const char* what) {
    if (offset < 0 || length < 0 || offset + length > static_cast<std::int64_t>(size)) {
        throw cls::IndexOutOfBoundsException(std::string(what) + ": " + std::to_string(length) + " bytes at " +
                                             std::to_string(offset) + " of " + std::to_string(size));
    }
}

SigningDigest::Bytes keyFrom(SigningDigest::CBytes challenge, const NtlmPasswordAuthentication& auth) {
    try {
        if (auth.getNotUseExtend()) {
            auto key = auth.getSigningKey(challenge);
            if (!key) throw cls::IllegalStateException("no signing key at this LM compatibility level");
            return *key;
        }
        auto key = auth.getUserSessionKey(challenge);
        if (!key) throw cls::IllegalStateException("no user session key for external hashes");
        return *key;
    } catch (const CifsException& e) {
        if (e.getMessage().value_or(std::string()).empty()) throw;
        throw CifsException("", cls::Cause(e.clone()));
    } catch (const cls::Throwable& e) {
        throw CifsException("", cls::Cause(e.clone()));
    }
}

}  // namespace

SigningDigest::SigningDigest(Bytes macSigningKey, bool bypass)
    : md5_(newMd5()), macSigningKey_(std::move(macSigningKey)), bypass_(bypass) {
    log()->log(5, [&] { return "macSigningKey: " + std::to_string(macSigningKey_.size()) + " bytes"; });
}

SigningDigest::SigningDigest(CBytes serverEncryptionKey, const NtlmPasswordAuthentication& auth)
    : md5_(newMd5()), macSigningKey_(keyFrom(serverEncryptionKey, auth)) {
    log()->log(5, [&] { return "macSigningKey: " + std::to_string(macSigningKey_.size()) + " bytes"; });
}

SigningDigest::~SigningDigest() {
    // Do not leave the key in freed memory.
    std::fill(macSigningKey_.begin(), macSigningKey_.end(), std::uint8_t{0});
}

void SigningDigest::update(CBytes input, int offset, int length) {
    std::lock_guard<std::mutex> guard(lock_);
    updateLocked(input, offset, length, true);
}

SigningDigest::Bytes SigningDigest::digest() {
    std::lock_guard<std::mutex> guard(lock_);
    return digestLocked();
}

void SigningDigest::updateLocked(CBytes input, int offset, int length, bool dumpRange) {
    if (LogStream::enabled(5)) {
        log()->println("update: " + std::to_string(updates_) + " " + std::to_string(offset) + ":" +
                       std::to_string(length));
        if (dumpRange && length > 0 && offset >= 0 &&
            static_cast<std::size_t>(offset) + static_cast<std::size_t>(length) <= input.size()) {
            Hexdump::hexdump(*log(), input, offset, std::min(length, kDumpLimit));
        }
    }
    if (length == 0) return;
    md5_->update(input, offset, length);
    ++updates_;
}

SigningDigest::Bytes SigningDigest::digestLocked() {
    Bytes b = md5_->digest();
    if (LogStream::enabled(5)) {
        log()->println("digest: ");
        Hexdump::hexdump(*log(), b, 0, static_cast<int>(b.size()));
    }
    updates_ = 0;
    return b;
}

void SigningDigest::sign(std::span<std::uint8_t> data, int offset, int length, ServerMessageBlock& request,
                         ServerMessageBlock* response) {
    std::lock_guard<std::mutex> guard(lock_);
    // Both numbers are used up whatever happens below.
    const int seq = signSequence_;
    signSequence_ += 2;

    request.signSeq = seq;
    if (response != nullptr) {
        response->signSeq = seq + 1;
        response->verifyFailed = false;
    }

    // A message that does not lie inside its buffer cannot go out signed: refuse it rather
    // than send it with a stale signature field.
    requireRange(data.size(), offset, length, "signing range");
    if (length < kSignatureEnd) {
        throw cls::IndexOutOfBoundsException("signing range: a " + std::to_string(length) +
                                             "-byte message has no signature field");
    }
    const bool dump = !carriesSecrets(data, offset);

    updateLocked(macSigningKey_, 0, static_cast<int>(macSigningKey_.size()), false);
    const auto field = static_cast<std::size_t>(offset + kSignatureOffset);
    std::memset(data.data() + field, 0, 8);
    ServerMessageBlock::writeInt4(seq, data, offset + kSignatureOffset);
    updateLocked(data, offset, length, dump);
    const Bytes mac = digestLocked();
    std::memcpy(data.data() + field, mac.data(), 8);
    if (bypass_) {
        bypass_ = false;
        std::memcpy(data.data() + field, BYPASS_SIGNATURE, 8);
    }
}

bool SigningDigest::verify(CBytes data, int offset, ServerMessageBlock& response) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool failed = verifyLocked(data, offset, response);
    response.verifyFailed = failed;
    return failed;
}

bool SigningDigest::verifyLocked(CBytes data, int offset, ServerMessageBlock& response) {
    const std::int64_t size = static_cast<std::int64_t>(data.size());
    const std::int64_t length = response.length;
    // The message must hold its header and the length it was decoded with.
    if (offset < 0 || length < kSignatureEnd || offset + length > size) {
        log()->log(2, [&] {
            return "signature verification failure: " + std::to_string(length) + "-byte response at " +
                   std::to_string(offset) + " of a " + std::to_string(size) + "-byte message";
        });
        return true;
    }
    const bool dump = !carriesSecrets(data, offset);

    updateLocked(macSigningKey_, 0, static_cast<int>(macSigningKey_.size()), false);
    updateLocked(data, offset, kSignatureOffset, dump);
    std::uint8_t seq[8] = {};
    ServerMessageBlock::writeInt4(response.signSeq, std::span<std::uint8_t>(seq), 0);
    updateLocked(std::span<const std::uint8_t>(seq), 0, 8, dump);

    const int bodyAt = offset + kSignatureEnd;
    auto* read = response.command == ServerMessageBlock::SMB_COM_READ_ANDX
                     ? dynamic_cast<ReadAndXTarget*>(&response)
                     : nullptr;
    if (read != nullptr) {
        // The file data is hashed where the caller got it, so what it received is what the
        // server signed.
        const std::int64_t dataLength = std::max(0, read->readAndXDataLength());
        const std::int64_t head = length - dataLength - kSignatureEnd;
        const std::span<std::uint8_t> dst = dataLength > 0 ? read->readAndXDestination() : std::span<std::uint8_t>();
        if (head < 0 || dataLength > static_cast<std::int64_t>(dst.size())) {
            digestLocked();  // start the next computation afresh
            log()->log(2, [&] {
                return "signature verification failure: READ_ANDX data of " + std::to_string(dataLength) +
                       " bytes does not fit a " + std::to_string(length) + "-byte response";
            });
            return true;
        }
        updateLocked(data, bodyAt, static_cast<int>(head), dump);
        updateLocked(dst, 0, static_cast<int>(dataLength), dump);
    } else {
        updateLocked(data, bodyAt, static_cast<int>(length - kSignatureEnd), dump);
    }

    const Bytes mac = digestLocked();
    const auto field = data.subspan(static_cast<std::size_t>(offset + kSignatureOffset), 8);
    if (std::equal(field.begin(), field.end(), mac.begin())) return false;
    if (LogStream::enabled(2)) {
        log()->println("signature verification failure");
        Hexdump::hexdump(*log(), mac, 0, 8);
        Hexdump::hexdump(*log(), data, offset + kSignatureOffset, 8);
    }
    return true;
}

int SigningDigest::getSignSequence() const {
    std::lock_guard<std::mutex> guard(lock_);
    return signSequence_;
}

std::string SigningDigest::toString() const { return " MacSigningKey=" + std::to_string(macSigningKey_.size()); }

}  // namespace rivorido
