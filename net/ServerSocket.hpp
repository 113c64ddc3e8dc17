#pragma once
// The framework's listening TCP socket over IPv4. It listens and accepts directly through a
// SocksSocketImpl without proxy. Failures are SocketException unless noted.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/InetAddress.hpp"
#include "net/Socket.hpp"
#include "net/SocketImpl.hpp"
#include "platform/cls/Monitor.hpp"

namespace brivex::net {

class ServerSocket {
public:
    ServerSocket();
    // cls::IllegalArgumentException "Port value out of range: <port>"; then binds (backlog 50
    // below 1; no address: 127.0.0.1). A failed bind closes the socket and passes on.
    explicit ServerSocket(int port);
    ServerSocket(int port, int backlog);
    ServerSocket(int port, int backlog, const std::optional<InetAddress>& bindAddr);
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // nullptr: 127.0.0.1 port 0.
    void bind(const SocketAddress* endpoint) { bind(endpoint, 50); }
    void bind(const SocketAddress* endpoint, int backlog);
    // Blocks until a connection arrives (or SO_TIMEOUT passes: "Accept timed out"). A close
    // from another thread ends the wait with "Socket closed".
    std::unique_ptr<Socket> accept();

    std::optional<InetAddress> getInetAddress() const;
    int getLocalPort() const;
    std::optional<InetSocketAddress> getLocalSocketAddress() const;
    void close();
    bool isBound() const noexcept { return bound_.load(); }
    bool isClosed() const;

    void setSoTimeout(int timeout);
    int getSoTimeout();
    void setReuseAddress(bool on);
    bool getReuseAddress();
    void setReceiveBufferSize(int size);
    int getReceiveBufferSize();
    void setPerformancePreferences(int connectionTime, int latency, int bandwidth);

    void setBound() noexcept { bound_.store(true); }
    void setCreated() noexcept { created_.store(true); }
    // "ServerSocket[addr=A,localport=L]" or "ServerSocket[unbound]".
    std::string toString() const;

    SocketImpl& getImpl();

protected:
    void implAccept(Socket& s);

private:
    void setImpl();
    void createImpl();
    std::shared_ptr<SocketImpl> implRef() const;

    std::atomic<bool> created_{false};
    std::atomic<bool> bound_{false};
    bool closed_ = false;  // under closeLock_
    mutable std::mutex closeLock_;
    cls::Monitor monitor_;
    mutable std::recursive_mutex implLock_;
    std::shared_ptr<SocketImpl> impl_;
};

}  // namespace brivex::net
