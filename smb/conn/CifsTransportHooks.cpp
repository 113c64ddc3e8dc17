#include "smb/conn/CifsTransportHooks.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "net/Encdec.hpp"
#include "net/Hexdump.hpp"
#include "net/LogStream.hpp"
#include "net/SocketExceptions.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/log/Log.hpp"
#include "smb/wire/AndXServerMessageBlock.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

using util::Encdec;
using util::Hexdump;
using util::LogStream;

namespace {

constexpr int kStatusBufferOverflow = static_cast<int>(0x80000005u);

// The statuses whose answers are handed over with their data.
constexpr bool acceptedWithData(int status) {
    switch (static_cast<std::uint32_t>(status)) {
        case 0x00000000u:  // success
        case 0xC0000016u:  // more processing required
        case 0x80000005u:  // buffer overflow
        case 0x80000006u:  // no more files
            return true;
        default:
            return false;
    }
}

ServerMessageBlock& smbOf(util::Request* request) {
    auto* smb = dynamic_cast<ServerMessageBlock*>(request);
    if (smb == nullptr) throw cls::IllegalArgumentException("not an SMB message");
    return *smb;
}

ServerMessageBlock& smbOf(util::Response* response) {
    auto* smb = dynamic_cast<ServerMessageBlock*>(response);
    if (smb == nullptr) throw cls::IllegalArgumentException("not an SMB message");
    return *smb;
}

template <class T, class From>
T& as(From* message, const char* what) {
    auto* t = dynamic_cast<T*>(message);
    if (t == nullptr) throw cls::IllegalArgumentException(std::string("not a ") + what);
    return *t;
}

// A session setup or tree connect may carry a password or its hash: never dumped.
bool carriesSecret(const ServerMessageBlock& request) {
    for (const ServerMessageBlock* m = &request; m != nullptr;) {
        if (m->command == ServerMessageBlock::SMB_COM_SESSION_SETUP_ANDX ||
            m->command == ServerMessageBlock::SMB_COM_TREE_CONNECT_ANDX) {
            return true;
        }
        const auto* andx = dynamic_cast<const AndXServerMessageBlock*>(m);
        m = andx != nullptr ? andx->andx.get() : nullptr;
    }
    return false;
}

}  // namespace

CifsTransportHooks::CifsTransportHooks() = default;

CifsTransportHooks::~CifsTransportHooks() = default;

// ---- connection

std::shared_ptr<SmbConnection> CifsTransportHooks::connection() const {
    std::lock_guard<std::mutex> guard(connLock_);
    return conn_;
}

void CifsTransportHooks::setConnection(std::shared_ptr<SmbConnection> connection) {
    std::lock_guard<std::mutex> guard(connLock_);
    conn_ = std::move(connection);
}

std::shared_ptr<MessageSigner> CifsTransportHooks::getDigest() const {
    std::lock_guard<std::mutex> guard(connLock_);
    return digest_;
}

void CifsTransportHooks::setDigest(std::shared_ptr<MessageSigner> digest) {
    std::lock_guard<std::mutex> guard(connLock_);
    digest_ = std::move(digest);
}

void CifsTransportHooks::closeConnection() {
    std::shared_ptr<SmbConnection> c;
    {
        std::lock_guard<std::mutex> guard(connLock_);
        c = std::move(conn_);
        conn_.reset();
        digest_.reset();
    }
    if (c != nullptr) c->close();
}

void CifsTransportHooks::abandon(const std::shared_ptr<SmbConnection>& c) {
    if (c == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(connLock_);
        if (conn_ == c) {
            conn_.reset();
            digest_.reset();
            resetPending_.store(true);
            // Still under connLock_: a state of 3 can only be this connection's, since a newer
            // one would have replaced conn_ first.
            int connected = 3;
            state.compare_exchange_strong(connected, 0);
        }
    }
    c->close();
}

void CifsTransportHooks::abortConnection() { abandon(readerConn_); }

void CifsTransportHooks::applyPendingReset() {
    if (!resetPending_.load()) return;
    cls::Synchronized hold(monitor_);
    if (!resetPending_.exchange(false)) return;
    try {
        connectionAborted();
        resetSessionsHard();
    } catch (...) {
        resetPending_.store(true);  // still owed to the next holder
        throw;
    }
}

void CifsTransportHooks::connect(long timeout) {
    applyPendingReset();
    Transport::connect(timeout);
}

void CifsTransportHooks::beginReading() { readerConn_ = connection(); }

void CifsTransportHooks::endReading() noexcept { readerConn_.reset(); }

SmbConnection& CifsTransportHooks::reading() const {
    if (readerConn_ == nullptr) throw brivex::net::SocketException("Socket is closed");
    return *readerConn_;
}

int CifsTransportHooks::frameLimit() const { return std::min(rcv_buf_size.load(), MessageBuffer::SIZE); }

// ---- hooks

void CifsTransportHooks::makeKey(util::Request& request) {
    ServerMessageBlock& smb = smbOf(&request);
    int current = mid.load();
    int next = 0;
    do {
        next = current >= MAX_MID || current < 0 ? 1 : current + 1;
    } while (!mid.compare_exchange_weak(current, next));
    smb.mid = next;
}

util::Request* CifsTransportHooks::peekKey() { return peekKey(reading()); }

util::Request* CifsTransportHooks::peekKey(SmbConnection& c) {
    cls::io::InputStream& in = c.in();
    const std::span<std::uint8_t> sbuf(c.sbuf);
    // Prefix and header in one read; a keep-alive frame (no body) in front is dropped by moving
    // what follows it down.
    if (readn(in, sbuf, 0, framing::HEADER_END) < framing::HEADER_END) return nullptr;
    while (sbuf[0] == framing::SESSION_KEEP_ALIVE) {
        std::memmove(sbuf.data(), sbuf.data() + framing::PREFIX_LENGTH, HEADER_LENGTH);
        if (readn(in, sbuf, HEADER_LENGTH, framing::PREFIX_LENGTH) < framing::PREFIX_LENGTH) return nullptr;
    }
    if (LogStream::enabled(4)) {
        log()->println("New data read: " + toString());
        Hexdump::hexdump(*log(), sbuf, framing::PREFIX_LENGTH, HEADER_LENGTH);
    }
    // Out of phase (garbage, or a frame longer than 16 bits): slide until a frame begins.
    while (!framing::atMessageStart(sbuf)) {
        std::memmove(sbuf.data(), sbuf.data() + 1, framing::HEADER_END - 1);
        if (readn(in, sbuf, framing::HEADER_END - 1, 1) < 1) return nullptr;
    }
    c.key.mid = static_cast<std::uint16_t>(Encdec::dec_uint16le(sbuf, framing::PREFIX_LENGTH + TID_OFFSET + 6));
    return &c.key;
}

bool CifsTransportHooks::sendOn(SmbConnection& c, util::Request* request, Exchange* exchange) {
    MessageBuffer& buf = BUF();
    std::lock_guard<std::mutex> guard(buf.lock);
    int n = 0;
    auto encode = [&] {
        ServerMessageBlock& smb = smbOf(request);
        n = smb.encode(std::span<std::uint8_t>(buf.bytes), framing::PREFIX_LENGTH);
        framing::writePrefix(buf.bytes, n);
        if (LogStream::enabled(4)) {
            for (const ServerMessageBlock* m = &smb; m != nullptr;) {
                log()->println(m->toString());
                const auto* andx = dynamic_cast<const AndXServerMessageBlock*>(m);
                m = andx != nullptr ? andx->andx.get() : nullptr;
            }
            if (LogStream::enabled(6) && !carriesSecret(smb)) {
                Hexdump::hexdump(*log(), buf.bytes, framing::PREFIX_LENGTH, n);
            }
        }
    };
    if (exchange != nullptr) {
        if (!exchange->deliver(encode)) return false;
    } else {
        encode();
    }
    c.write(std::span<const std::uint8_t>(buf.bytes.data(), static_cast<std::size_t>(framing::PREFIX_LENGTH + n)),
            CifsFile::getResponseTimeout());
    return true;
}

bool CifsTransportHooks::sendOrAbandon(const std::shared_ptr<SmbConnection>& c, util::Request* request,
                                       Exchange* exchange) {
    if (c == nullptr) throw brivex::net::SocketException("Socket is closed");
    try {
        return sendOn(*c, request, exchange);
    } catch (const cls::io::IOException& e) {
        if (LogStream::enabled(3)) e.printStackTrace(*log());
        try {
            abandon(c);
        } catch (const cls::Throwable& d) {
            if (LogStream::enabled(3)) d.printStackTrace(*log());
        }
        throw;
    }
}

void CifsTransportHooks::doSend(Exchange& exchange) { sendOn(reading(), exchange.request, &exchange); }

void CifsTransportHooks::doSend0(ServerMessageBlock& request) { sendOrAbandon(connection(), &request, nullptr); }

void CifsTransportHooks::doRecv(Exchange& entry) {
    SmbConnection& c = reading();
    MessageBuffer& buf = BUF();
    std::lock_guard<std::mutex> guard(buf.lock);
    std::memcpy(buf.bytes.data(), c.sbuf.data(), framing::HEADER_END);
    const int size = framing::readLength(buf.bytes);
    if (size < HEADER_LENGTH + 1 || size + framing::PREFIX_LENGTH > frameLimit()) {
        throw cls::io::IOException("Invalid payload size: " + std::to_string(size));
    }
    // The whole message is read before anything is delivered, so that a message whose caller
    // gave up is still drained to its end.
    const int body = size - HEADER_LENGTH;
    const int got = readn(c.in(), buf.bytes, framing::HEADER_END, body);
    if (got < body) {
        throw cls::io::IOException("end of stream after " + std::to_string(got) + " of " + std::to_string(body) +
                                   " bytes of a message");
    }
    const int status = Encdec::dec_uint32le(buf.bytes, framing::PREFIX_LENGTH + ERROR_CODE_OFFSET);
    const std::span<const std::uint8_t> frame(buf.bytes.data(),
                                              static_cast<std::size_t>(framing::PREFIX_LENGTH + size));
    entry.deliver([&] {
        ServerMessageBlock& response = smbOf(entry.response);
        const bool dataFollows = response.command == ServerMessageBlock::SMB_COM_READ_ANDX &&
                                 (status == 0 || status == kStatusBufferOverflow);
        response.useUnicode = useUnicode.load();
        response.extendedSecurity = (capabilities.load() & CAP_EXTENDED_SECURITY) != 0;
        response.decode(frame, framing::PREFIX_LENGTH);
        if (dataFollows) {
            if (auto* target = dynamic_cast<ReadAndXTarget*>(&response)) {
                placeReadAndXData(*target, frame.subspan(framing::PREFIX_LENGTH));
            }
        } else if (auto* transaction = dynamic_cast<CifsCmdTransactionResponse*>(&response)) {
            transaction->nextElement();
        }
        // Every answer the status check lets through with its data is verified, not only status 0.
        if (acceptedWithData(status)) {
            if (const std::shared_ptr<MessageSigner> digest = getDigest()) {
                if (auto* verifier = dynamic_cast<MessageVerifier*>(digest.get())) {
                    verifier->verify(frame, framing::PREFIX_LENGTH, response);
                }
            }
        }
        if (LogStream::enabled(4)) {
            log()->println(response.toString());
            if (LogStream::enabled(6)) Hexdump::hexdump(*log(), frame, framing::PREFIX_LENGTH, size);
        }
    });
}

void CifsTransportHooks::doSkip() {
    SmbConnection& c = reading();
    const int size = framing::readLength(c.sbuf);
    if (size >= HEADER_LENGTH + 1 && size + framing::PREFIX_LENGTH <= frameLimit()) {
        c.in().skip(size - HEADER_LENGTH);
    } else {
        c.in().skip(c.in().available());
    }
}

// ---- fragmented transactions

void CifsTransportHooks::sendMultipleFragments(CifsCmdTransaction& request, CifsCmdTransactionResponse* response) {
    applyPendingReset();
    std::shared_ptr<Exchange> entry = findResponse(request);
    if (entry == nullptr) entry = enterResponse(request, response);
    auto self = std::static_pointer_cast<CifsTransportHooks>(shared_from_this());
    if (!runAndWait(entry, [self, entry] { self->fragmentsTask(entry); })) {
        platform::log::system("End sendrecv Timeout: " + toString());
        throw CifsTimeOutException("MultipleFragments Read Timeout");
    }
    if (const std::exception_ptr failure = entry->failure()) {
        applyPendingReset();
        std::rethrow_exception(failure);
    }
}

void CifsTransportHooks::fragmentsTask(const std::shared_ptr<Exchange>& exchange) {
    Exchange& ex = *exchange;
    std::lock_guard<std::mutex> reader(readerLock);
    ReadingScope reading{*this};
    try {
        beginReading();
        reading.begun = true;
        if (ex.request == nullptr) return;
        const std::shared_ptr<SmbConnection> c = readerConn_;
        for (;;) {
            if (!sendOrAbandon(c, ex.request, &ex)) break;
            bool more = false;
            const bool waiting = ex.deliver([&] {
                auto& transaction = as<CifsCmdTransaction>(ex.request, "transaction request");
                more = transaction.hasMoreElements();
                if (more) transaction.nextElement();
            });
            if (!waiting || !more) break;
        }
        while (ex.response != nullptr) {
            bool more = false;
            const bool waiting = ex.deliver(
                [&] { more = as<CifsCmdTransactionResponse>(ex.response, "transaction response").hasMoreElements(); });
            if (!waiting || !more) break;
            const util::Request* key = peekKey();
            if (key == nullptr) {
                ex.setFailure(std::make_exception_ptr(cls::io::IOException("end of stream")));
                break;
            }
            receiveOne(*key);
        }
    } catch (...) {
        failExchange(ex, "sendMultipleFragments");
    }
}

}  // namespace rivorido
