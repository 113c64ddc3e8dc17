// The NetBIOS session service: header and session request bytes, the framing streams, and a
// NbtSocket opening sessions with a scripted peer on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netbios/Name.hpp"
#include "netbios/NbtAddress.hpp"
#include "netbios/NbtException.hpp"
#include "netbios/NbtSocket.hpp"
#include "netbios/SessionRequestPacket.hpp"
#include "netbios/SessionRetargetResponsePacket.hpp"
#include "netbios/SessionServicePacket.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Streams.hpp"

using namespace rivorido::netbios;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in order, so an expected packet can be written as literal header bytes next to
// text.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An input stream over fixed bytes that hands them out in pieces of at most `chunk`.
class BytesIn : public cls::io::InputStream {
public:
    // The default `chunk` is 1048576 bytes, more than any data in these tests, so without a second
    // argument a read is limited only by its span and by what is left.
    explicit BytesIn(Bytes data, std::size_t chunk = 1 << 20) : data_(std::move(data)), chunk_(chunk) {}
    using InputStream::read;
    // Ignores `chunk`. The element is unsigned, so a 0xFF byte comes back as 255 and cannot be
    // mistaken for the -1 that marks the end.
    int read() override { return pos_ < data_.size() ? data_[pos_++] : -1; }
    // An empty span gives 0 even at the end of the data; -1 is kept for a read that wanted bytes
    // and found none.
    int read(std::span<std::uint8_t> b) override {
        if (b.empty()) return 0;
        if (pos_ >= data_.size()) return -1;
        // The smallest of room, remainder and `chunk` wins: with pieces of 3, a request for a
        // 4-byte header gets 3 bytes, and the reader has to ask again for the last one.
        const std::size_t n = std::min({b.size(), data_.size() - pos_, chunk_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, b.begin());
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    Bytes data_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

// A name on the wire is a length byte 0x20, 32 letters and a closing zero, 34 bytes in all. Each
// of the 16 name bytes becomes two letters, 'A' plus the high and then the low half: '*' is 0x2A
// and gives "CK". Ten characters and five padding spaces make 15 bytes, so the last "CA" is the
// type byte 0x20. In `kPhone` the last pair is "AA", for type 0x00.
const Bytes kSmbServer = cat({{0x20}, bytesOf("CKFDENECFDEFFCFGEFFCCACACACACACA"), {0x00}});
const Bytes kPhone = cat({{0x20}, bytesOf("FAEIEPEOEFCACACACACACACACACACAAA"), {0x00}});

// Claims a trailer of `n` bytes without writing any, so the header encoding can be checked for
// lengths no real packet here has.
class FixedTrailer : public SessionServicePacket {
public:
    explicit FixedTrailer(int n) : n_(n) { type = SESSION_MESSAGE; }
    int writeTrailerWireFormat(std::span<std::uint8_t>, int) override { return n_; }
    int readTrailerWireFormat(cls::io::InputStream&, std::span<std::uint8_t>, int) override { return 0; }

private:
    int n_;
};

}  // namespace

TEST(SessionPackets, SessionRequestIsSeventyTwoBytes) {
    SessionRequestPacket request(Name("*SMBSERVER     ", 0x20, std::nullopt), Name("phone", 0x00, std::nullopt));
    // The 0xEE fill makes a header or name byte that was never written show up, even where a zero
    // is expected.
    Bytes buf(512, 0xEE);
    // 72 is the 4-byte header plus two names of 34 bytes; `length` counts only the trailer, 68 or
    // 0x44. The lower-case "phone" has to reach the wire in capitals.
    ASSERT_EQ(request.writeWireFormat(buf, 0), 72);
    EXPECT_EQ(request.length, 68);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 72), cat({{0x81, 0x00, 0x00, 0x44}, kSmbServer, kPhone}));

    // Read back: the header first, then the trailer from the stream.
    BytesIn in(Bytes(buf.begin() + 4, buf.begin() + 72));
    SessionRequestPacket back;
    Bytes rbuf(512);
    // The header goes into the buffer by hand because the stream holds only the 68 trailer bytes.
    // The result still counts both parts.
    std::copy_n(buf.begin(), 4, rbuf.begin());
    EXPECT_EQ(back.readWireFormat(in, rbuf, 0), 72);
    EXPECT_EQ(back.type, 0x81);
    // The padding spaces given to the constructor are gone after reading, and the type byte comes
    // back separately in `hexCode`.
    EXPECT_EQ(back.calledName.name, "*SMBSERVER");
    EXPECT_EQ(back.calledName.hexCode, 0x20);
    EXPECT_EQ(back.callingName.name, "PHONE");
}

TEST(SessionPackets, ASessionRequestThatEndsEarlyOrHoldsNoNamesIsRefused) {
    // Each case breaks a different bound: 20 bytes arrive where 68 are announced, 34 bytes hold
    // one name instead of two, and 600 bytes do not fit the 512-byte buffer.
    const struct {
        const char* what;
        Bytes trailer;
        int length;
    } cases[] = {
        {"stream ends", Bytes(20, 'A'), 68},
        {"length too short for two names", cat({kSmbServer}), 34},
        {"longer than the buffer", Bytes(600, 'A'), 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BytesIn in(c.trailer);
        SessionRequestPacket p;
        // The length is set directly since these cases read the trailer without a header in front
        // of it.
        p.length = c.length;
        Bytes buf(512);
        try {
            p.readTrailerWireFormat(in, buf, 0);
            // A non-fatal failure, so the remaining cases still run.
            ADD_FAILURE() << "no failure";
        } catch (const cls::io::IOException& e) {
            EXPECT_EQ(e.getMessage(), "invalid session request wire format");
        }
    }
}

// The length field has 17 bits: the lowest bit of the flags byte is bit 16, above the two length
// bytes. So 0x10000 is written as flags 0x01 and length 0x0000, while 0xFFFF still leaves the
// flags at zero.
TEST(SessionPackets, SeventeenBitLength) {
    FixedTrailer big(0x10000);
    Bytes buf(0x10004);
    ASSERT_EQ(big.writeWireFormat(buf, 0), 0x10004);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(SessionServicePacket::readLength(buf, 0), 0x10000);

    FixedTrailer small(0xFFFF);
    // Wipes the first header, so the bytes compared next can only come from the second write.
    buf.assign(buf.size(), 0xEE);
    small.writeWireFormat(buf, 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
    // 0xFE has every flag bit set except bit 0, so none of it may leak into the length.
    EXPECT_EQ(SessionServicePacket::readLength(Bytes{0x00, 0xFE, 0x12, 0x34}, 0), 0x1234) << "only bit 0 of the flags";
}

TEST(SessionPackets, HeaderThatEndsEarlyIsAnError) {
    // An empty stream counts as an error just like a header cut after two bytes: the header reader
    // has no quiet end of stream.
    for (const Bytes& data : {Bytes{}, Bytes{0x82, 0x00}}) {
        SCOPED_TRACE(data.size());
        BytesIn in(data);
        Bytes buf(4);
        try {
            SessionServicePacket::readPacketType(in, buf, 0);
            ADD_FAILURE() << "no failure";
        } catch (const cls::io::IOException& e) {
            EXPECT_EQ(e.getMessage(), "unexpected EOF reading netbios session header");
        }
    }
    BytesIn in(Bytes{0x83, 0x00, 0x00, 0x01}, 1);  // a header in single bytes still reads whole
    Bytes buf(4);
    EXPECT_EQ(SessionServicePacket::readPacketType(in, buf, 0), 0x83);
}

TEST(SessionPackets, RetargetResponseReadsItsSixBytes) {
    SessionRetargetResponsePacket p;
    EXPECT_EQ(p.type, 0x84);
    EXPECT_EQ(p.length, 6);
    Bytes buf(16);
    // Writing adds no trailer although `length` is 6; only the reading side handles the six bytes.
    EXPECT_EQ(p.writeTrailerWireFormat(buf, 4), 0);
    BytesIn ok(Bytes{10, 0, 0, 7, 0, 139});
    EXPECT_EQ(p.readTrailerWireFormat(ok, buf, 0), 6);
    BytesIn shortIn(Bytes{10, 0, 0});
    try {
        p.readTrailerWireFormat(shortIn, buf, 0);
        FAIL() << "no failure";
    } catch (const cls::io::IOException& e) {
        EXPECT_EQ(e.getMessage(), "unexpected EOF reading netbios retarget session response");
    }
}

TEST(SessionPackets, ErrorStrings) {
    // An unlisted code in a known class falls back to a text with the number in it, as 5 does in
    // class 2. An unlisted class is reported by its class number instead.
    const struct {
        int cls, code;
        const char* text;
    } cases[] = {
        {0, 0, "SUCCESS"},
        {2, 0x83, "ERR_SSN_SRVC/Called name present, but insufficient resources"},
        {2, 0x82, "ERR_SSN_SRVC/Called name not present"},
        {2, 5, "ERR_SSN_SRVC/Unknown error code: 5"},
        {2, -1, "ERR_SSN_SRVC/Connection refused"},
        {7, 0, "unknown error class: 7"},
        {1, 1, "ERR_NAM_SRVC/FMT_ERR: Format Error"},
        {1, 3, "ERR_NAM_SRVC/Unknown error code: 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(NbtException::getErrorString(c.cls, c.code), c.text);
    // The code is printed in decimal, so 0x80 appears as 128.
    EXPECT_EQ(NbtException(2, 0x80).toString(), "errorClass=2,errorCode=128,errorString=ERR_SSN_SRVC/Not listening on called name");
}

TEST(SessionStreams, KeepAlivesBetweenMessagesAreInvisible) {
    const Bytes wire = cat({{0x00, 0x00, 0x00, 0x03}, bytesOf("abc"), {0x85, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x02},
                            bytesOf("de")});
    // Pieces of 1 and 3 bytes split the 4-byte headers, while 100 offers the whole 17-byte wire at
    // once; the payload must come out the same.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
        SCOPED_TRACE(chunk);
        SocketInputStream in(std::make_shared<BytesIn>(wire, chunk));
        Bytes out(5);
        std::size_t got = 0;
        // One read may return less than was asked for, so the loop collects the five bytes that
        // two messages of three and two carry.
        while (got < out.size()) {
            const int n = in.read(std::span<std::uint8_t>(out).subspan(got));
            // Stopping on zero matters as much as on -1: a read that made no progress would keep
            // this loop running forever.
            ASSERT_GT(n, 0);
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(out, bytesOf("abcde"));
        // Past the last message the next header is missing.
        EXPECT_THROW(in.read(), cls::io::IOException);
    }
}

TEST(SessionStreams, SkipAndAvailableCountPayloadOnly) {
    // 0x012C announces 300 bytes, so both length bytes take part.
    const Bytes wire = cat({{0x00, 0x00, 0x01, 0x2C}, Bytes(300, 'x'), {0x00, 0x00, 0x00, 0x01}, bytesOf("y")});
    SocketInputStream in(std::make_shared<BytesIn>(wire));
    EXPECT_EQ(in.read(), 'x');
    // One of the 300 bytes is consumed. The second message's header and payload are not counted.
    EXPECT_EQ(in.available(), 299);
    // The skip ends exactly on the message boundary, which forces the next read to take in a new
    // header before it can return 'y'.
    EXPECT_EQ(in.skip(299), 299);
    EXPECT_EQ(in.read(), 'y');
}

TEST(SessionStreams, OutputFramesEachWriteAndChecksItsRoom) {
    auto sink = std::make_shared<cls::io::ByteArrayOutputStream>();
    SocketOutputStream out(sink);
    Bytes buf = cat({Bytes(4, 0xEE), bytesOf("hello")});
    // The payload starts at offset 4, and the four bytes in front of it are the room the stream
    // needs for the header.
    out.write(buf, 4, 5);
    EXPECT_EQ(sink->toByteArray(), cat({{0x00, 0x00, 0x00, 0x05}, bytesOf("hello")}));

    // Large enough for the header room and 65536 payload bytes, so it is the size limit that is
    // hit and not the end of the buffer.
    Bytes big(0x10004);
    try {
        out.write(big, 4, 0x10000);
        FAIL() << "no failure";
    } catch (const cls::io::IOException& e) {
        EXPECT_EQ(e.getMessage(), "write too large: 65536");
    }
    try {
        // Offset 3 leaves one byte too few for the header.
        out.write(buf, 3, 2);
        FAIL() << "no failure";
    } catch (const cls::io::IOException& e) {
        EXPECT_EQ(e.getMessage(), "NetBIOS socket output buffer requires 4 bytes available before off");
    }
}

// ---- NbtSocket against a scripted session peer on 127.0.0.1

namespace {

// Accepts one connection, reads the session request and answers with `reply`.
class SessionPeer {
public:
    explicit SessionPeer(Bytes reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the address lets the kernel pick a free one. On failure `port_` stays 0 and no
        // thread starts, which the tests check before connecting.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, when the socket already listens and all members are initialised, because
        // `serve` uses both. A client may connect before the thread reaches `accept`; the
        // connection waits in the backlog.
        thread_ = std::thread([this] { serve(); });
    }
    ~SessionPeer() {
        // The thread still uses `fd_`, so it has to end before the descriptor is closed.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Waits for the thread, so the bytes are complete and no longer being written when the caller
    // reads them. Call it after the client has connected; otherwise it waits for the 10 s poll and
    // returns nothing.
    const Bytes& request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return;  // bounded: the client never came
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::uint8_t buf[512];
        // Four bytes are needed before the length can be read from bytes 2 and 3. With 0x00 0x44
        // there the loop goes on until 4 + 68 = 72 bytes are in, however TCP splits them.
        while (request_.size() < 4 || request_.size() < 4 + static_cast<std::size_t>(request_[2] << 8 | request_[3])) {
            pollfd q{c, POLLIN, 0};
            // Leaving the loop early still sends the reply; only a missing connection ends `serve`
            // without one.
            if (::poll(&q, 1, 10000) != 1) break;
            const long n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            request_.insert(request_.end(), buf, buf + n);
        }
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        ::close(c);
    }

    // May be empty: the peer then reads the request and closes without sending a byte.
    Bytes reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    Bytes request_;
};

}  // namespace

TEST(NbtSocket, OpensASessionWithTheCalledAndTheLocalName) {
    // Supplies the calling name, so it has to be set before the socket opens its session; `kPhone`
    // is its encoded form.
    NbtAddress::setLocalHostNameSource([] { return std::string("phone"); });
    SessionPeer peer(Bytes{0x82, 0x00, 0x00, 0x00});
    ASSERT_NE(peer.port(), 0);
    auto address = NbtAddress::getByName("127.0.0.1");
    NbtSocket socket(address, std::string("*SMBSERVER"), peer.port(), std::nullopt, 0);
    EXPECT_EQ(socket.getPort(), peer.port());
    EXPECT_EQ(socket.toString(), "NbtSocket[addr=0.0.0.0<00>/127.0.0.1,port=" + std::to_string(peer.port()) +
                                     ",localport=" + std::to_string(socket.getLocalPort()) + "]");
    // The peer closes its end after replying, so waiting for its thread works while this socket is
    // still open.
    EXPECT_EQ(peer.request(), cat({{0x81, 0x00, 0x00, 0x44}, kSmbServer, kPhone}));
    socket.close();
}

TEST(NbtSocket, RefusedSessionsRaiseTheCode) {
    // The one trailer byte of a negative response is the error code. Type 0x85, which the input
    // stream passes over between messages, is no valid answer while a session opens and gives code
    // 0.
    const struct {
        const char* what;
        Bytes reply;
        int code;
    } cases[] = {
        {"negative response", {0x83, 0x00, 0x00, 0x01, 0x82}, 0x82},
        {"unexpected packet type", {0x85, 0x00, 0x00, 0x00}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionPeer peer(c.reply);
        ASSERT_NE(peer.port(), 0);
        try {
            NbtSocket socket(NbtAddress::getByName("127.0.0.1"), peer.port());
            ADD_FAILURE() << "session opened";
        } catch (const NbtException& e) {
            EXPECT_EQ(e.errorClass, NbtException::ERR_SSN_SRVC);
            EXPECT_EQ(e.errorCode, c.code);
        }
        // Called by the address's own name: an IP literal's is "0.0.0.0".
        Name called;
        // Skips the 4-byte session header; the called name is the first of the two that follow.
        called.readWireFormat(std::span<const std::uint8_t>(peer.request()).subspan(4), 0);
        EXPECT_EQ(called.name, "0.0.0.0");
    }
}

TEST(NbtSocket, APeerThatClosesBeforeAnsweringIsAnIOFailure) {
    // An empty reply makes the client meet the end of the stream where the answer's header should
    // begin.
    SessionPeer peer(Bytes{});
    ASSERT_NE(peer.port(), 0);
    try {
        NbtSocket socket(NbtAddress::getByName("127.0.0.1"), peer.port());
        FAIL() << "session opened";
    } catch (const NbtException&) {
        FAIL() << "not a session refusal";
    } catch (const cls::io::IOException& e) {
        EXPECT_EQ(e.getMessage(), "unexpected EOF reading netbios session header");
    }
}
