#pragma once
// The framework's UDP socket over IPv4. Failures are SocketException unless noted.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "net/DatagramPacket.hpp"
#include "net/DatagramSocketImpl.hpp"
#include "net/InetAddress.hpp"
#include "platform/cls/Monitor.hpp"

namespace brivex::net {

class DatagramSocket {
public:
    static constexpr int ST_NOT_CONNECTED = 0;
    static constexpr int ST_CONNECTED = 1;
    // Connected, but the implementation could not connect: foreign datagrams are dropped here.
    static constexpr int ST_CONNECTED_NO_IMPL = 2;

    // Bound to 127.0.0.1 and a port the system chooses.
    DatagramSocket();
    // Bound to the address, or unbound for nullptr.
    explicit DatagramSocket(const SocketAddress* bindaddr);
    explicit DatagramSocket(int port);
    DatagramSocket(int port, const std::optional<InetAddress>& laddr);
    virtual ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // nullptr: 127.0.0.1 port 0.
    void bind(const SocketAddress* addr);
    // A SocketException becomes cls::Error "connect failed" carrying it as cause.
    void connect(const InetAddress& address, int port);
    void connect(const SocketAddress* addr);
    void disconnect();
    void send(DatagramPacket& p);
    void receive(DatagramPacket& p);

    void setSoTimeout(int timeout);
    int getSoTimeout();
    void setSendBufferSize(int size);
    int getSendBufferSize();
    void setReceiveBufferSize(int size);
    int getReceiveBufferSize();
    void setReuseAddress(bool on);
    bool getReuseAddress();
    void setBroadcast(bool on);
    bool getBroadcast();
    void setTrafficClass(int tc);
    int getTrafficClass();

    void close();
    bool isClosed() const;
    bool isBound() const noexcept { return bound_.load(); }
    bool isConnected() const noexcept { return connectState_.load() != ST_NOT_CONNECTED; }
    int getConnectState() const noexcept { return connectState_.load(); }

    std::optional<InetAddress> getInetAddress() const;
    int getPort() const;
    std::optional<InetSocketAddress> getRemoteSocketAddress() const;
    std::optional<InetAddress> getLocalAddress();
    int getLocalPort();
    std::optional<InetSocketAddress> getLocalSocketAddress();

protected:
    // Uses the implementation as given (created on first need); cls::NullPointerException for
    // none.
    explicit DatagramSocket(std::shared_ptr<DatagramSocketImpl> impl);
    DatagramSocketImpl& getImpl();

private:
    void createImpl();
    void connectInternal(const InetAddress& address, int port);

    std::atomic<bool> created_{false};
    std::atomic<bool> bound_{false};
    bool closed_ = false;  // under closeLock_
    mutable std::mutex closeLock_;
    cls::Monitor monitor_;
    std::recursive_mutex implLock_;
    std::shared_ptr<DatagramSocketImpl> impl_;
    std::atomic<int> connectState_{ST_NOT_CONNECTED};
    mutable std::mutex peerLock_;
    std::optional<InetAddress> connectedAddress_;
    int connectedPort_ = -1;
};

}  // namespace brivex::net
