#pragma once
// A UDP datagram: a window into the caller's byte array (shared, not copied) plus the peer's
// address and port. Every operation holds the packet's own monitor.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/InetAddress.hpp"
#include "platform/cls/Monitor.hpp"

namespace brivex::net {

class DatagramPacket {
public:
    using Buffer = std::shared_ptr<std::vector<std::uint8_t>>;

    DatagramPacket(Buffer buf, int offset, int length);
    DatagramPacket(Buffer buf, int length);
    DatagramPacket(Buffer buf, int offset, int length, const std::optional<InetAddress>& address, int port);
    DatagramPacket(Buffer buf, int length, const std::optional<InetAddress>& address, int port);
    DatagramPacket(Buffer buf, int offset, int length, const SocketAddress* address);
    DatagramPacket(Buffer buf, int length, const SocketAddress* address);
    DatagramPacket(const DatagramPacket&) = delete;
    DatagramPacket& operator=(const DatagramPacket&) = delete;

    // cls::IllegalArgumentException "illegal length or offset".
    void setData(Buffer buf, int offset, int length);
    // cls::NullPointerException "null packet buffer".
    void setData(Buffer buf);
    // cls::IllegalArgumentException "illegal length".
    void setLength(int length);
    void setAddress(const std::optional<InetAddress>& address);
    // cls::IllegalArgumentException "Port out of range:<port>".
    void setPort(int port);
    // cls::IllegalArgumentException "unsupported address type" / "unresolved address".
    void setSocketAddress(const SocketAddress* address);

    std::optional<InetAddress> getAddress() const;
    int getPort() const;
    // 127.0.0.1 when no address is set.
    InetSocketAddress getSocketAddress() const;
    Buffer getData() const;
    int getOffset() const;
    int getLength() const;
    // Room for receiving (set together with the length).
    int getBufLength() const;

    // Held by the socket around its own use of the packet.
    cls::Monitor& monitor() const noexcept { return monitor_; }

    // For the socket's receive: the count received, and the sender.
    void setReceived(int length, const InetAddress& sender, int port);
    // A failed receive leaves an empty window.
    void clearWindow();

private:
    mutable cls::Monitor monitor_;
    Buffer buf_;
    int offset_ = 0;
    int length_ = 0;
    int bufLength_ = 0;
    std::optional<InetAddress> address_;
    int port_ = -1;
};

}  // namespace brivex::net
