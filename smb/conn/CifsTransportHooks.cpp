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
#include "smb/cmd/CifsCmdWriteAndX.hpp"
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
constexpr std::size_t kReadAhead = 1024;

// The command of an answer to a request with this command: the secondaries of a transaction
// are answered as the transaction.
constexpr int answerCommand(int command) {
    switch (command) {
        case ServerMessageBlock::SMB_COM_TRANSACTION_SECONDARY:
            return ServerMessageBlock::SMB_COM_TRANSACTION;
        case ServerMessageBlock::SMB_COM_TRANSACTION2_SECONDARY:
            return ServerMessageBlock::SMB_COM_TRANSACTION2;
        case ServerMessageBlock::SMB_COM_NT_TRANSACT_SECONDARY:
            return ServerMessageBlock::SMB_COM_NT_TRANSACT;
        default:
            return command;
    }
}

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
    const void* current = connection.get();
    {
        std::lock_guard<std::mutex> guard(connLock_);
        conn_ = std::move(connection);
    }
    forgetAbandonedExcept(current);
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

void CifsTransportHooks::abortConnection(const void* tag) {
    std::shared_ptr<SmbConnection> c;
    {
        std::lock_guard<std::mutex> guard(connLock_);
        if (readerConn_ != nullptr && (tag == nullptr || readerConn_.get() == tag)) {
            c = readerConn_;
        } else if (conn_ != nullptr && (tag == nullptr || conn_.get() == tag)) {
            c = conn_;
        }
    }
    abandon(c);
}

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

// readerConn_ changes under connLock_; the reader itself reads it without.
void CifsTransportHooks::beginReading() {
    std::lock_guard<std::mutex> guard(connLock_);
    readerConn_ = conn_;
}

void CifsTransportHooks::endReading() noexcept {
    std::shared_ptr<SmbConnection> last;
    std::lock_guard<std::mutex> guard(connLock_);
    last = std::move(readerConn_);
    readerConn_.reset();
}

SmbConnection& CifsTransportHooks::reading() const {
    if (readerConn_ == nullptr) throw brivex::net::SocketException("Socket is closed");
    return *readerConn_;
}

int CifsTransportHooks::frameLimit() const {
    return std::min(rcv_buf_size.load(), framing::PREFIX_LENGTH + framing::MAX_MESSAGE);
}

const void* CifsTransportHooks::connectionTag() const {
    std::lock_guard<std::mutex> guard(connLock_);
    return conn_.get();
}

bool CifsTransportHooks::inMessage() const {
    return readerConn_ != nullptr && (readerConn_->inData || readerConn_->rend > readerConn_->rpos);
}

bool CifsTransportHooks::messageReady() {
    SmbConnection* c = readerConn_.get();
    if (c == nullptr || c->inData) return false;
    auto whole = [&] {
        const std::size_t have = c->rend - c->rpos;
        if (have < static_cast<std::size_t>(framing::PREFIX_LENGTH)) return false;
        const std::span<const std::uint8_t> at(c->rbuf.data() + c->rpos, have);
        if (at[0] == framing::SESSION_KEEP_ALIVE) return true;
        return have >= static_cast<std::size_t>(framing::PREFIX_LENGTH + framing::readLength(at));
    };
    if (whole()) return true;
    if (c->rend - c->rpos >= kReadAhead) return false;
    // What has arrived already, a little at most (a large READ_ANDX answer is better read
    // straight into its array by its own caller).
    if (c->rpos + kReadAhead > c->rbuf.size()) {
        std::memmove(c->rbuf.data(), c->rbuf.data() + c->rpos, c->rend - c->rpos);
        c->rend -= c->rpos;
        c->rpos = 0;
    }
    const std::size_t room = std::min(c->rbuf.size() - c->rend, kReadAhead - (c->rend - c->rpos));
    if (room == 0) return false;
    const int got =
        c->receive(std::span<std::uint8_t>(c->rbuf.data() + c->rend, room), Clock::now(), Clock::time_point::max());
    if (got == 0) return true;  // the end of the stream: read as such
    if (got > 0) c->rend += static_cast<std::size_t>(got);
    return whole();
}

bool CifsTransportHooks::isComplete(Exchange& entry) {
    auto* transaction = dynamic_cast<CifsCmdTransactionResponse*>(entry.response);
    return transaction == nullptr || !transaction->hasMoreElements();
}

// ---- hooks

void CifsTransportHooks::makeKey(util::Request& request) {
    ServerMessageBlock& smb = smbOf(&request);
    CifsComBlankResponse probe;
    for (int tries = 0;; ++tries) {
        int current = mid.load();
        int next = 0;
        do {
            next = current >= MAX_MID || current < 0 ? 1 : current + 1;
        } while (!mid.compare_exchange_weak(current, next));
        smb.mid = next;
        // An identifier still awaited, or given up with its answer still to come, would make
        // that answer ambiguous.
        probe.mid = next;
        if (tries >= MAX_MID || !isKeyTaken(probe)) return;
    }
}

util::Request* CifsTransportHooks::peekKey() { return peekKey(reading(), readDeadline()); }

bool CifsTransportHooks::fill(SmbConnection& c, std::size_t n, Clock::time_point until,
                              Clock::time_point socketUntil) {
    if (c.rend - c.rpos >= n) return true;
    if (c.rpos + n > c.rbuf.size()) {
        // Move what is left to the front; n always fits the buffer then.
        std::memmove(c.rbuf.data(), c.rbuf.data() + c.rpos, c.rend - c.rpos);
        c.rend -= c.rpos;
        c.rpos = 0;
    }
    // Reads ahead a little only, so that READ_ANDX data mostly goes straight to its array.
    const std::size_t want = std::min(c.rbuf.size(), c.rpos + std::max(n, kReadAhead));
    while (c.rend - c.rpos < n) {
        const int got = c.receive(std::span<std::uint8_t>(c.rbuf.data() + c.rend, want - c.rend), until, socketUntil);
        if (got > 0) {
            c.rend += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) return false;
        // Whether the stream is still in step (nothing of a message buffered) is the caller's
        // to tell from inMessage().
        if (got == SmbConnection::TIMED_OUT) throw DeadlinePassed();
        throw brivex::net::SocketTimeoutException("Read timed out");
    }
    return true;
}

util::Request* CifsTransportHooks::peekKey(SmbConnection& c, Clock::time_point until) {
    // The socket's read time-out counts from the start of the wait for a message.
    const Clock::time_point socketUntil = c.socketDeadline();
    for (;;) {
        if (!fill(c, framing::PREFIX_LENGTH, until, socketUntil)) return nullptr;
        const std::uint8_t* at = c.rbuf.data() + c.rpos;
        if (at[0] == framing::SESSION_KEEP_ALIVE) {
            c.rpos += framing::PREFIX_LENGTH;
            continue;
        }
        if (!fill(c, framing::HEADER_END, until, socketUntil)) return nullptr;
        at = c.rbuf.data() + c.rpos;
        const std::span<const std::uint8_t> head(at, framing::HEADER_END);
        if (!framing::atMessageStart(head)) {
            // Out of phase (garbage, or a frame longer than 16 bits): slide until a frame begins.
            if (LogStream::enabled(4)) {
                log()->println("New data read: " + toString());
                Hexdump::hexdump(*log(), head, framing::PREFIX_LENGTH, HEADER_LENGTH);
            }
            ++c.rpos;
            continue;
        }
        std::memcpy(c.sbuf.data(), at, framing::HEADER_END);
        if (LogStream::enabled(4)) {
            log()->println("New data read: " + toString());
            Hexdump::hexdump(*log(), c.sbuf, framing::PREFIX_LENGTH, HEADER_LENGTH);
        }
        c.key.mid = static_cast<std::uint16_t>(Encdec::dec_uint16le(c.sbuf, framing::PREFIX_LENGTH + TID_OFFSET + 6));
        return &c.key;
    }
}

std::span<const std::uint8_t> CifsTransportHooks::readMessage(SmbConnection& c, Clock::time_point until) {
    const int size = framing::readLength(std::span<const std::uint8_t>(c.rbuf).subspan(c.rpos));
    if (size < HEADER_LENGTH + 1 || size + framing::PREFIX_LENGTH > frameLimit()) {
        throw cls::io::IOException("Invalid payload size: " + std::to_string(size));
    }
    const auto whole = static_cast<std::size_t>(framing::PREFIX_LENGTH + size);
    if (!fill(c, whole, until, Clock::time_point::max())) {
        const std::size_t got = c.rend - c.rpos - static_cast<std::size_t>(framing::HEADER_END);
        throw cls::io::IOException("end of stream after " + std::to_string(got) + " of " +
                                   std::to_string(size - HEADER_LENGTH) + " bytes of a message");
    }
    const std::span<const std::uint8_t> frame(c.rbuf.data() + c.rpos, whole);
    c.rpos += whole;
    return frame;
}

bool CifsTransportHooks::sendOn(SmbConnection& c, util::Request* request, Exchange* exchange) {
    std::vector<std::uint8_t>& buf = c.wbuf;
    int n = 0;
    std::span<const std::uint8_t> tail;
    auto encode = [&] {
        ServerMessageBlock& smb = smbOf(request);
        // WRITE_ANDX data goes out from the caller's array unless it is signed or has a
        // message chained behind it.
        auto* write = smb.command == ServerMessageBlock::SMB_COM_WRITE_ANDX && !smb.digest
                          ? dynamic_cast<CifsCmdWriteAndX*>(&smb)
                          : nullptr;
        if (write != nullptr && (write->andx != nullptr || write->dataLength <= 0)) write = nullptr;
        if (write != nullptr) write->dataByReference = true;
        struct Restore {
            CifsCmdWriteAndX* w;
            ~Restore() {
                if (w != nullptr) w->dataByReference = false;
            }
        } restore{write};
        n = smb.encode(std::span<std::uint8_t>(buf), framing::PREFIX_LENGTH);
        framing::writePrefix(buf, n);
        if (write != nullptr) {
            const int dataAt = write->dataOffset;
            if (dataAt + write->dataLength != n) throw cls::IllegalStateException("WRITE_ANDX data is not at the end");
            tail = write->b.subspan(static_cast<std::size_t>(write->off), static_cast<std::size_t>(write->dataLength));
            n = dataAt;  // what the buffer holds; the data follows from the array
        }
        if (LogStream::enabled(4)) {
            for (const ServerMessageBlock* m = &smb; m != nullptr;) {
                log()->println(m->toString());
                const auto* andx = dynamic_cast<const AndXServerMessageBlock*>(m);
                m = andx != nullptr ? andx->andx.get() : nullptr;
            }
            if (LogStream::enabled(6) && !carriesSecret(smb)) {
                Hexdump::hexdump(*log(), buf, framing::PREFIX_LENGTH, n);
            }
        }
    };
    if (exchange != nullptr) {
        if (!exchange->deliver(encode)) return false;
    } else {
        encode();
    }
    c.write(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(framing::PREFIX_LENGTH + n)), tail,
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

void CifsTransportHooks::doSend(Exchange& exchange) { sendOrAbandon(connection(), exchange.request, &exchange); }

void CifsTransportHooks::doSend0(ServerMessageBlock& request) {
    std::lock_guard<std::mutex> writing(writeLock);
    sendOrAbandon(connection(), &request, nullptr);
}

void CifsTransportHooks::finishReceive(Exchange& entry, std::span<const std::uint8_t> frame, int status,
                                       bool placed) {
    const int size = static_cast<int>(frame.size()) - framing::PREFIX_LENGTH;
    ServerMessageBlock& response = smbOf(entry.response);
    const bool dataFollows = response.command == ServerMessageBlock::SMB_COM_READ_ANDX &&
                             (status == 0 || status == kStatusBufferOverflow);
    response.useUnicode = useUnicode.load();
    response.extendedSecurity = (capabilities.load() & CAP_EXTENDED_SECURITY) != 0;
    response.decode(frame, framing::PREFIX_LENGTH);
    if (dataFollows) {
        if (auto* target = dynamic_cast<ReadAndXTarget*>(&response); target != nullptr && !placed) {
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
        if (LogStream::enabled(6)) {
            Hexdump::hexdump(*log(), frame, framing::PREFIX_LENGTH, placed ? framing::READ_ANDX_MIN_DATA_OFFSET : size);
        }
    }
}

bool CifsTransportHooks::receiveReadAndX(SmbConnection& c, Exchange& entry, int size, int status) {
    constexpr int kWords = framing::PREFIX_LENGTH + HEADER_LENGTH;  // word count
    const Clock::time_point until = readDeadline();
    const auto head = static_cast<std::size_t>(
        std::min(framing::PREFIX_LENGTH + size, framing::PREFIX_LENGTH + framing::READ_ANDX_MIN_DATA_OFFSET + 3));
    if (!fill(c, head, until, Clock::time_point::max())) return false;
    const std::span<const std::uint8_t> at(c.rbuf.data() + c.rpos, head);
    if (at.size() < static_cast<std::size_t>(framing::PREFIX_LENGTH + framing::READ_ANDX_MIN_DATA_OFFSET)) return false;
    if (at[kWords] != 12 || at[kWords + 1] != 0xFF) return false;  // 12 words, nothing chained
    const int dataLength = Encdec::dec_uint16le(at, kWords + 1 + 10);
    const int dataOffset = Encdec::dec_uint16le(at, kWords + 1 + 12);
    if (dataLength <= 0 || dataOffset < framing::READ_ANDX_MIN_DATA_OFFSET ||
        dataOffset > framing::READ_ANDX_MIN_DATA_OFFSET + 3 || dataOffset + dataLength != size) {
        return false;
    }
    // The message is decoded where it lies: room for all of it behind rpos.
    const auto whole = static_cast<std::size_t>(framing::PREFIX_LENGTH + size);
    if (c.rpos + whole > c.rbuf.size()) {
        std::memmove(c.rbuf.data(), c.rbuf.data() + c.rpos, c.rend - c.rpos);
        c.rend -= c.rpos;
        c.rpos = 0;
    }
    const std::size_t dataAt = c.rpos + static_cast<std::size_t>(framing::PREFIX_LENGTH + dataOffset);
    if (!fill(c, static_cast<std::size_t>(framing::PREFIX_LENGTH + dataOffset), until, Clock::time_point::max())) {
        throw cls::io::IOException("end of stream inside a message");
    }
    const auto length = static_cast<std::size_t>(dataLength);
    bool taken = false;
    std::size_t got = 0;
    entry.deliver([&] {
        auto* target = dynamic_cast<ReadAndXTarget*>(entry.response);
        if (target == nullptr) return;  // read as any other
        const std::span<std::uint8_t> dst = target->readAndXDestination();
        if (length > dst.size()) return;  // fails in the plain path
        taken = true;
        const std::span<const std::uint8_t> frame(c.rbuf.data() + c.rpos, whole);
        // What is buffered already, then the rest straight from the socket.
        got = std::min(c.rend - dataAt, length);
        std::memcpy(dst.data(), c.rbuf.data() + dataAt, got);
        if (got == length) {
            c.rpos = dataAt + length;
            finishReceive(entry, frame, status, true);
            return;
        }
        c.inData = true;
        c.rend = c.rpos = 0;
        // This runs under the caller's exchange lock: the caller's own time-out bounds it too.
        const Clock::time_point callerUntil = std::min(until, entry.deadline());
        while (got < length) {
            const int n = c.receive(dst.subspan(got, length - got), callerUntil, Clock::time_point::max());
            if (n == 0) throw cls::io::IOException("end of stream inside a message");
            if (n == SmbConnection::TIMED_OUT) {
                if (Clock::now() >= until) throw DeadlinePassed();
                return;  // the caller's time is up: the rest is drained below
            }
            got += static_cast<std::size_t>(n);
        }
        c.inData = false;
        finishReceive(entry, frame, status, true);
    });
    if (taken && got < length) {
        // The caller's time ran out while its data came: it gets nothing of this answer, and
        // the rest of the message is read off the wire.
        entry.cancel();
        std::span<std::uint8_t> scratch(c.rbuf);
        while (got < length) {
            const int n = c.receive(scratch.first(std::min(scratch.size(), length - got)), until,
                                    Clock::time_point::max());
            if (n == 0) throw cls::io::IOException("end of stream inside a message");
            if (n == SmbConnection::TIMED_OUT) throw DeadlinePassed();
            got += static_cast<std::size_t>(n);
        }
        c.inData = false;
    }
    // Not taken (the caller gave up, or the data does not fit): read and handled as any other.
    return taken;
}

bool CifsTransportHooks::doRecv(Exchange& entry) {
    SmbConnection& c = reading();
    const int size = framing::readLength(std::span<const std::uint8_t>(c.rbuf).subspan(c.rpos));
    if (size < HEADER_LENGTH + 1 || size + framing::PREFIX_LENGTH > frameLimit()) {
        throw cls::io::IOException("Invalid payload size: " + std::to_string(size));
    }
    const int status = Encdec::dec_uint32le(c.sbuf, framing::PREFIX_LENGTH + ERROR_CODE_OFFSET);
    const int command = c.sbuf[framing::PREFIX_LENGTH + CMD_OFFSET];
    // The caller's objects are looked at only while it still waits: they may go once it gave up.
    int expected = command;
    bool readAndX = false;
    entry.deliver([&] {
        expected = answerCommand(smbOf(entry.request).command);
        readAndX = smbOf(entry.response).command == ServerMessageBlock::SMB_COM_READ_ANDX;
    });
    if (expected != command) {
        // The identifier matches, the command does not: not this request's answer.
        log()->log(2, [&] {
            return "dropped an answer of command 0x" + Hexdump::toHexString(command, 2) + " for a request of 0x" +
                   Hexdump::toHexString(expected, 2) + " (multiplex id " +
                   std::to_string(Encdec::dec_uint16le(c.sbuf, framing::PREFIX_LENGTH + TID_OFFSET + 6)) + ")";
        });
        doSkip();
        return false;
    }
    if (readAndX && (status == 0 || status == kStatusBufferOverflow) && receiveReadAndX(c, entry, size, status)) {
        return true;
    }
    // The whole message is read before anything is delivered, so that a message whose caller
    // gave up is still drained to its end.
    const std::span<const std::uint8_t> frame = readMessage(c, readDeadline());
    entry.deliver([&] { finishReceive(entry, frame, status, false); });
    return true;
}

void CifsTransportHooks::doSkip() {
    SmbConnection& c = reading();
    const int size = framing::readLength(std::span<const std::uint8_t>(c.rbuf).subspan(c.rpos));
    if (size >= HEADER_LENGTH + 1 && size + framing::PREFIX_LENGTH <= frameLimit()) {
        readMessage(c, readDeadline());
    } else {
        // Nothing can be trusted behind a length out of range: drop what is buffered.
        c.rpos = c.rend = 0;
    }
}

// ---- fragmented transactions

void CifsTransportHooks::sendMultipleFragments(CifsCmdTransaction& request, CifsCmdTransactionResponse* response) {
    std::shared_ptr<Exchange> entry = findResponse(request);
    if (entry == nullptr) entry = enterResponse(request, response);
    if (response != nullptr) response->isReceived.store(false);
    sendAndAwait(
        entry,
        [&] {
            const std::shared_ptr<SmbConnection> c = connection();
            for (;;) {
                if (!sendOrAbandon(c, entry->request, entry.get())) break;
                bool more = false;
                const bool waiting = entry->deliver([&] {
                    auto& transaction = as<CifsCmdTransaction>(entry->request, "transaction request");
                    more = transaction.hasMoreElements();
                    if (more) transaction.nextElement();
                });
                if (!waiting || !more) break;
            }
        },
        "sendMultipleFragments", "MultipleFragments Read Timeout");
}

}  // namespace rivorido
