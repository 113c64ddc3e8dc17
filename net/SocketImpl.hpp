#pragma once
// The implementation chain behind Socket and ServerSocket: SocketImpl (abstract base),
// AbstractPlainSocketImpl (descriptor lifetime, options, streams), then PlainSocketImpl (the
// system operations) and SocksSocketImpl (the proxy paths).
//
// Implementations are always owned by std::shared_ptr (the streams keep theirs alive).
// Lock order: the socket's monitor, its closeLock, then the implementation's monitor and
// fdLock. No lock is held while a read, write or accept waits in the system; the descriptor
// use count (acquireFD/releaseFD) makes a close from another thread wait for the release.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/InetAddress.hpp"
#include "net/SocketOptions.hpp"
#include "platform/cls/Monitor.hpp"
#include "platform/cls/Streams.hpp"

namespace brivex::net {

class Socket;
class ServerSocket;
class SocketInputStream;

class SocketImpl : public SocketOptions, public std::enable_shared_from_this<SocketImpl> {
public:
    ~SocketImpl() override = default;
    SocketImpl(const SocketImpl&) = delete;
    SocketImpl& operator=(const SocketImpl&) = delete;

    virtual void create(bool stream) = 0;
    virtual void connect(const std::string& host, int port) = 0;
    virtual void connect(const InetAddress& address, int port) = 0;
    // nullptr = absent.
    virtual void connect(const SocketAddress* address, int timeout) = 0;
    virtual void bind(const InetAddress& host, int port) = 0;
    virtual void listen(int backlog) = 0;
    virtual void accept(SocketImpl& s) = 0;
    virtual std::shared_ptr<::cls::io::InputStream> getInputStream() = 0;
    virtual std::shared_ptr<::cls::io::OutputStream> getOutputStream() = 0;
    virtual int available() = 0;
    virtual void close() = 0;
    // cls::io::IOException "Method not implemented!"
    virtual void shutdownInput();
    virtual void shutdownOutput();

    std::shared_ptr<FileDescriptor> getFileDescriptor() const;
    virtual std::optional<InetAddress> getInetAddress() const;
    virtual int getPort() const;
    virtual bool supportsUrgentData() const { return false; }
    virtual int getLocalPort() const;

    void setSocket(Socket* s) noexcept { socket_.store(s); }
    Socket* getSocket() const noexcept { return socket_.load(); }
    void setServerSocket(ServerSocket* s) noexcept { serverSocket_.store(s); }
    ServerSocket* getServerSocket() const noexcept { return serverSocket_.load(); }

    // "Socket[addr=A,port=P,localport=L]"
    virtual std::string toString() const;
    // Clears address, port and local port.
    virtual void reset();

    void setFileDescriptor(std::shared_ptr<FileDescriptor> fd);
    void setAddress(std::optional<InetAddress> address);
    void setPort(int port);
    void setLocalPort(int localport);

protected:
    SocketImpl() = default;

    // Guards fd (and, in AbstractPlainSocketImpl, the use count and the pending close).
    mutable std::mutex fdLock;
    std::shared_ptr<FileDescriptor> fd;

private:
    std::atomic<Socket*> socket_{nullptr};
    std::atomic<ServerSocket*> serverSocket_{nullptr};
    mutable std::mutex fieldLock_;  // address, port, localport
    std::optional<InetAddress> address_;
    int port_ = 0;
    int localport_ = 0;
};

class AbstractPlainSocketImpl : public SocketImpl {
public:
    static constexpr int CONNECTION_NOT_RESET = 0;
    static constexpr int CONNECTION_RESET_PENDING = 1;
    static constexpr int CONNECTION_RESET = 2;

    void create(bool stream) override;
    // Any I/O failure (the host lookup's included) closes the implementation and passes on.
    void connect(const std::string& host, int port) override;
    void connect(const InetAddress& address, int port) override;
    // cls::IllegalArgumentException "unsupported address type"; UnknownHostException with the
    // host text for an unresolved address.
    void connect(const SocketAddress* address, int timeout) override;
    void bind(const InetAddress& address, int port) override;
    void listen(int backlog) override;
    void accept(SocketImpl& s) override;
    std::shared_ptr<::cls::io::InputStream> getInputStream() override;
    std::shared_ptr<::cls::io::OutputStream> getOutputStream() override;
    int available() override;
    void close() override;
    void reset() override;
    void shutdownInput() override;
    void shutdownOutput() override;

    void setOption(int optID, const OptionValue& value) override;
    OptionValue getOption(int optID) override;

    // The descriptor object (possibly absent) marked as in use.
    std::shared_ptr<FileDescriptor> acquireFD();
    void releaseFD();
    bool isClosedOrPending() const;

    bool isConnectionReset() const;
    bool isConnectionResetPending() const;
    void setConnectionReset();
    void setConnectionResetPending();

    int getTimeout() const noexcept { return timeout_.load(); }

    void socketPreClose();
    void socketClose();

    // End of stream of the kept input stream (set by a read of 0 bytes or a shutdown).
    bool inputEOF() const noexcept { return eof_.load(); }
    void setInputEOF(bool eof) noexcept { eof_.store(eof); }

protected:
    AbstractPlainSocketImpl() = default;

    void doConnect(const InetAddress& address, int port, int timeout);

    virtual void socketCreate(bool stream) = 0;
    virtual void socketConnect(const InetAddress& address, int port, int timeout) = 0;
    virtual void socketBind(const InetAddress& address, int port) = 0;
    virtual void socketListen(int backlog) = 0;
    virtual void socketAccept(SocketImpl& s) = 0;
    virtual int socketAvailable() = 0;
    virtual void socketClose0(bool useDeferredClose) = 0;
    virtual void socketShutdown(int howto) = 0;
    virtual void socketSetOption(int cmd, bool on, const OptionValue& value) = 0;
    virtual int socketGetOption(int opt, InetAddressContainer* container) = 0;

    // The implementation's own monitor ("synchronized" operations).
    cls::Monitor monitor;
    // Guarded by fdLock.
    int fdUseCount = 0;
    bool closePending = false;

private:
    std::atomic<int> timeout_{0};
    std::atomic<int> trafficClass_{0};
    std::atomic<bool> shut_rd_{false};
    std::atomic<bool> shut_wr_{false};
    std::atomic<bool> eof_{false};
    std::mutex streamLock_;
    std::weak_ptr<SocketInputStream> socketInputStream_;
    mutable std::mutex resetLock_;
    int resetState_ = CONNECTION_NOT_RESET;
};

}  // namespace brivex::net
