#include "net/DatagramPacket.hpp"

#include "platform/cls/Exceptions.hpp"

namespace brivex::net {

namespace {
std::size_t sizeOf(const DatagramPacket::Buffer& b) { return b ? b->size() : 0; }
}  // namespace

DatagramPacket::DatagramPacket(Buffer buf, int offset, int length) { setData(std::move(buf), offset, length); }

DatagramPacket::DatagramPacket(Buffer buf, int length) : DatagramPacket(std::move(buf), 0, length) {}

DatagramPacket::DatagramPacket(Buffer buf, int offset, int length, const std::optional<InetAddress>& address,
                               int port) {
    setData(std::move(buf), offset, length);
    setAddress(address);
    setPort(port);
}

DatagramPacket::DatagramPacket(Buffer buf, int length, const std::optional<InetAddress>& address, int port)
    : DatagramPacket(std::move(buf), 0, length, address, port) {}

DatagramPacket::DatagramPacket(Buffer buf, int offset, int length, const SocketAddress* address) {
    setData(std::move(buf), offset, length);
    setSocketAddress(address);
}

DatagramPacket::DatagramPacket(Buffer buf, int length, const SocketAddress* address)
    : DatagramPacket(std::move(buf), 0, length, address) {}

void DatagramPacket::setData(Buffer buf, int offset, int length) {
    cls::Synchronized sync(monitor_);
    const std::size_t size = sizeOf(buf);
    if (length < 0 || offset < 0 || static_cast<std::size_t>(length) > size ||
        static_cast<std::size_t>(offset) > size - static_cast<std::size_t>(length))
        throw ::cls::IllegalArgumentException("illegal length or offset");
    buf_ = std::move(buf);
    offset_ = offset;
    length_ = length;
    bufLength_ = length;
}

void DatagramPacket::setData(Buffer buf) {
    cls::Synchronized sync(monitor_);
    if (!buf) throw ::cls::NullPointerException("null packet buffer");
    const int n = static_cast<int>(buf->size());
    buf_ = std::move(buf);
    offset_ = 0;
    length_ = n;
    bufLength_ = n;
}

void DatagramPacket::setLength(int length) {
    cls::Synchronized sync(monitor_);
    const std::size_t size = sizeOf(buf_);
    if (length < 0 || static_cast<std::size_t>(length) > size ||
        static_cast<std::size_t>(offset_) > size - static_cast<std::size_t>(length))
        throw ::cls::IllegalArgumentException("illegal length");
    length_ = length;
    bufLength_ = length;
}

void DatagramPacket::setAddress(const std::optional<InetAddress>& address) {
    cls::Synchronized sync(monitor_);
    address_ = address;
}

void DatagramPacket::setPort(int port) {
    cls::Synchronized sync(monitor_);
    if (port < 0 || port > 0xFFFF) throw ::cls::IllegalArgumentException("Port out of range:" + std::to_string(port));
    port_ = port;
}

void DatagramPacket::setSocketAddress(const SocketAddress* address) {
    cls::Synchronized sync(monitor_);
    const auto* addr = dynamic_cast<const InetSocketAddress*>(address);
    if (addr == nullptr) throw ::cls::IllegalArgumentException("unsupported address type");
    if (addr->isUnresolved()) throw ::cls::IllegalArgumentException("unresolved address");
    setAddress(addr->getAddress());
    setPort(addr->getPort());
}

std::optional<InetAddress> DatagramPacket::getAddress() const {
    cls::Synchronized sync(monitor_);
    return address_;
}

int DatagramPacket::getPort() const {
    cls::Synchronized sync(monitor_);
    return port_;
}

InetSocketAddress DatagramPacket::getSocketAddress() const {
    cls::Synchronized sync(monitor_);
    return InetSocketAddress(address_, port_);
}

DatagramPacket::Buffer DatagramPacket::getData() const {
    cls::Synchronized sync(monitor_);
    return buf_;
}

int DatagramPacket::getOffset() const {
    cls::Synchronized sync(monitor_);
    return offset_;
}

int DatagramPacket::getLength() const {
    cls::Synchronized sync(monitor_);
    return length_;
}

int DatagramPacket::getBufLength() const {
    cls::Synchronized sync(monitor_);
    return bufLength_;
}

void DatagramPacket::setReceived(int length, const InetAddress& sender, int port) {
    cls::Synchronized sync(monitor_);
    // An address equal to the sender's is kept as it is; only the port is taken.
    if (!address_ || !(*address_ == sender)) address_ = sender;
    port_ = port;
    length_ = length;
}

void DatagramPacket::clearWindow() {
    cls::Synchronized sync(monitor_);
    offset_ = 0;
    length_ = 0;
}

}  // namespace brivex::net
