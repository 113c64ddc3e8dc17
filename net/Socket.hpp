#pragma once
// The framework's blocking TCP client socket over IPv4. All work is done by its
// implementation, a SocksSocketImpl without proxy (so every connect is direct).
//
// The SMB transport's road: Socket(); bind only with a configured local address;
// connect(endpoint, timeout > 0); setSoTimeout; one input and one output stream;
// shutdownOutput; close.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/InetAddress.hpp"
#include "net/SocketImpl.hpp"
#include "platform/cls/Monitor.hpp"
#include "platform/cls/Streams.hpp"

namespace brivex::net {

class Socket {
public:
    Socket();
    // The connecting constructors: any I/O failure closes the socket and passes on.
    // An absent host means 127.0.0.1.
    Socket(const std::optional<std::string>& host, int port);
    Socket(const std::optional<InetAddress>& address, int port);
    Socket(const std::optional<std::string>& host, int port, const std::optional<InetAddress>& localAddr,
           int localPort);
    Socket(const std::optional<std::string>& host, int port, bool stream);
    // Binds to 127.0.0.1 port 0 first, so it reaches loopback peers only.
    Socket(const std::optional<InetAddress>& address, int port, bool stream);
    Socket(const std::optional<InetAddress>& address, int port, const std::optional<InetAddress>& localAddr,
           int localPort);
    // With the given implementation (none: made on first need), whose socket becomes this one.
    explicit Socket(std::shared_ptr<SocketImpl> impl);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // nullptr = absent. timeout 0 waits without limit.
    void connect(const SocketAddress* endpoint, int timeout);
    void connect(const SocketAddress* endpoint) { connect(endpoint, 0); }
    void connect(const SocketAddress& endpoint, int timeout) { connect(&endpoint, timeout); }
    void connect(const SocketAddress& endpoint) { connect(&endpoint, 0); }
    // nullptr: 127.0.0.1 port 0.
    void bind(const SocketAddress* bindpoint);
    void bind(const SocketAddress& bindpoint) { bind(&bindpoint); }

    std::shared_ptr<::cls::io::InputStream> getInputStream();
    std::shared_ptr<::cls::io::OutputStream> getOutputStream();

    void setSoTimeout(int timeout);
    int getSoTimeout();
    void setTcpNoDelay(bool on);
    bool getTcpNoDelay();
    void setSoLinger(bool on, int linger);
    int getSoLinger();
    void setOOBInline(bool on);
    bool getOOBInline();
    void setKeepAlive(bool on);
    bool getKeepAlive();
    void setReuseAddress(bool on);
    bool getReuseAddress();
    void setSendBufferSize(int size);
    int getSendBufferSize();
    void setReceiveBufferSize(int size);
    int getReceiveBufferSize();
    void setTrafficClass(int tc);
    int getTrafficClass();

    void shutdownInput();
    void shutdownOutput();
    void close();

    bool isClosed() const;
    bool isConnected() const noexcept { return connected_.load(); }
    bool isBound() const noexcept { return bound_.load(); }
    bool isInputShutdown() const noexcept { return shutIn_.load(); }
    bool isOutputShutdown() const noexcept { return shutOut_.load(); }

    std::optional<InetAddress> getInetAddress() const;
    int getPort() const;
    int getLocalPort() const;
    InetAddress getLocalAddress();
    std::optional<InetSocketAddress> getRemoteSocketAddress() const;
    std::optional<InetSocketAddress> getLocalSocketAddress();

    // "Socket[addr=A,port=P,localport=L]" or "Socket[unconnected]".
    std::string toString() const;

    // For the implementations and the server socket.
    void createImpl(bool stream);
    SocketImpl& getImpl();
    void setImpl();
    void setCreated() noexcept { created_.store(true); }
    void setBound() noexcept { bound_.store(true); }
    void setConnected() noexcept { connected_.store(true); }
    void postAccept() noexcept {
        connected_.store(true);
        created_.store(true);
        bound_.store(true);
    }

private:
    friend class ServerSocket;
    Socket(std::optional<InetSocketAddress> address, std::optional<InetSocketAddress> localAddr, bool stream);
    std::shared_ptr<SocketImpl> implRef() const;
    void setImplRef(std::shared_ptr<SocketImpl> impl);
    SocketImpl& requireOpenImpl();

    std::atomic<bool> created_{false};
    std::atomic<bool> bound_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> shutIn_{false};
    std::atomic<bool> shutOut_{false};
    bool closed_ = false;  // under closeLock_
    mutable std::mutex closeLock_;
    cls::Monitor monitor_;     // the socket's own ("synchronized") lock
    mutable std::recursive_mutex implLock_;  // impl_ and its creation
    std::shared_ptr<SocketImpl> impl_;
};

}  // namespace brivex::net
