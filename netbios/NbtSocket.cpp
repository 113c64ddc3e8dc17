#include "netbios/NbtSocket.hpp"

#include <vector>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/LogStream.hpp"
#include "netbios/NbtException.hpp"
#include "netbios/SessionRequestPacket.hpp"
#include "netbios/SessionServicePacket.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace rivorido::netbios {

using util::LogStream;

// ---- input

SocketInputStream::SocketInputStream(std::shared_ptr<cls::io::InputStream> in) : in_(std::move(in)) {}

int SocketInputStream::read() {
    if (read(std::span<std::uint8_t>(tmp_, 1)) < 0) return -1;
    return tmp_[0];
}

int SocketInputStream::read(std::span<std::uint8_t> b) {
    std::size_t len = b.size();
    if (len == 0) return 0;
    tot_ = 0;
    std::size_t off = 0;
    for (;;) {
        while (bip_ <= 0) {
            // Packets other than session messages carry nothing for the reader.
            const int type = SessionServicePacket::readPacketType(*in_, std::span<std::uint8_t>(header_), 0);
            if (type == SessionServicePacket::SESSION_MESSAGE)
                bip_ = SessionServicePacket::readLength(std::span<const std::uint8_t>(header_), 0);
        }
        const std::size_t want = std::min<std::size_t>(len, static_cast<std::size_t>(bip_));
        n_ = in_->read(b.subspan(off, want));
        if (n_ < 0) return tot_ > 0 ? tot_ : -1;
        tot_ += n_;
        off += static_cast<std::size_t>(n_);
        len -= static_cast<std::size_t>(n_);
        bip_ -= n_;
        if (len == 0) return tot_;
    }
}

std::int64_t SocketInputStream::skip(std::int64_t numbytes) {
    if (numbytes <= 0) return 0;
    std::int64_t n = numbytes;
    while (n > 0) {
        const int r = read(std::span<std::uint8_t>(tmp_, static_cast<std::size_t>(std::min<std::int64_t>(n, TMP_BUFFER_SIZE))));
        if (r < 0) break;
        n -= r;
    }
    return numbytes - n;
}

int SocketInputStream::available() {
    if (bip_ > 0) return bip_;
    return in_->available();
}

void SocketInputStream::close() { in_->close(); }

// ---- output

SocketOutputStream::SocketOutputStream(std::shared_ptr<cls::io::OutputStream> out) : out_(std::move(out)) {}

void SocketOutputStream::write(int b) { out_->write(b); }

void SocketOutputStream::write(std::span<const std::uint8_t> b) {
    if (b.size() > 0xFFFF) throw cls::io::IOException("write too large: " + std::to_string(b.size()));
    throw cls::io::IOException("NetBIOS socket output buffer requires 4 bytes available before off");
}

void SocketOutputStream::write(std::span<std::uint8_t> b, int off, int len) {
    if (len > 0xFFFF) throw cls::io::IOException("write too large: " + std::to_string(len));
    if (off < 4) throw cls::io::IOException("NetBIOS socket output buffer requires 4 bytes available before off");
    cls::io::checkBounds(b.size(), off, len);
    const auto at = static_cast<std::size_t>(off);
    b[at - 4] = 0x00;
    b[at - 3] = 0x00;
    b[at - 2] = static_cast<std::uint8_t>((len >> 8) & 0xFF);
    b[at - 1] = static_cast<std::uint8_t>(len & 0xFF);
    out_->write(std::span<const std::uint8_t>(b).subspan(at - 4, static_cast<std::size_t>(len) + 4));
}

void SocketOutputStream::flush() { out_->flush(); }

void SocketOutputStream::close() { out_->close(); }

// ---- socket

NbtSocket::NbtSocket(NbtAddress::Ptr address, int port) : NbtSocket(std::move(address), port, std::nullopt, 0) {}

NbtSocket::NbtSocket(NbtAddress::Ptr address, int port, const std::optional<brivex::net::InetAddress>& localAddr,
                     int localPort)
    : NbtSocket(std::move(address), std::nullopt, port, localAddr, localPort) {}

NbtSocket::NbtSocket(NbtAddress::Ptr address, const std::optional<std::string>& calledName, int port,
                     const std::optional<brivex::net::InetAddress>& localAddr, int localPort)
    : address_(std::move(address)),
      calledName_(calledName ? Name(*calledName, 0x20, std::nullopt) : address_->hostName()),
      soTimeout_(Config::getInt(config::NETBIOS_SO_TIMEOUT, config::NETBIOS_SO_TIMEOUT_DEFAULT)) {
    // Bound only when a local address or port is given; otherwise the system picks both, as
    // for a wildcard bind.
    try {
        if (localAddr || localPort != 0) bind(brivex::net::InetSocketAddress(localAddr, localPort));
        Socket::connect(brivex::net::InetSocketAddress(address_->getInetAddress(), port == 0 ? SSN_SRVC_PORT : port));
    } catch (const cls::io::IOException&) {
        try {
            Socket::close();
        } catch (const cls::io::IOException&) {
        }
        throw;
    }
    connect();
}

void NbtSocket::connect() {
    std::vector<std::uint8_t> buffer(BUFFER_SIZE);
    int type;
    std::shared_ptr<cls::io::InputStream> in;
    try {
        in = Socket::getInputStream();
        SessionRequestPacket request(calledName_, NbtAddress::getLocalName());
        const int n = request.writeWireFormat(buffer, 0);
        Socket::getOutputStream()->write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        setSoTimeout(soTimeout_);
        type = SessionServicePacket::readPacketType(*in, buffer, 0);
    } catch (const cls::io::IOException&) {
        try {
            Socket::close();
        } catch (const cls::io::IOException&) {
        }
        throw;
    }
    switch (type) {
        case SessionServicePacket::POSITIVE_SESSION_RESPONSE:
            if (LogStream::enabled(3)) LogStream::getInstance()->println("session established ok with " + address_->toString());
            return;
        case SessionServicePacket::NEGATIVE_SESSION_RESPONSE: {
            const int errorCode = in->read() & 0xFF;
            Socket::close();
            throw NbtException(NbtException::ERR_SSN_SRVC, errorCode);
        }
        default:
            Socket::close();
            throw NbtException(NbtException::ERR_SSN_SRVC, 0);
    }
}

std::shared_ptr<cls::io::InputStream> NbtSocket::getInputStream() {
    return std::make_shared<SocketInputStream>(Socket::getInputStream());
}

std::shared_ptr<cls::io::OutputStream> NbtSocket::getOutputStream() {
    return std::make_shared<SocketOutputStream>(Socket::getOutputStream());
}

void NbtSocket::close() {
    if (LogStream::enabled(4)) LogStream::getInstance()->println("close: " + toString());
    Socket::close();
}

std::string NbtSocket::toString() const {
    return "NbtSocket[addr=" + address_->toString() + ",port=" + std::to_string(getPort()) +
           ",localport=" + std::to_string(getLocalPort()) + "]";
}

}  // namespace rivorido::netbios
