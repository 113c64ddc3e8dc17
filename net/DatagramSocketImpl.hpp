#pragma once
// The UDP socket's implementation chain: DatagramSocketImpl (abstract base),
// AbstractPlainDatagramSocketImpl (options, time-out, connection state) and
// PlainDatagramSocketImpl (the system calls, through net/SysCalls.hpp). Failures are
// SocketException unless noted.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "net/DatagramPacket.hpp"
#include "net/InetAddress.hpp"
#include "net/SocketOptions.hpp"
#include "platform/cls/Monitor.hpp"

namespace brivex::net {

class DatagramSocketImpl : public SocketOptions {
public:
    ~DatagramSocketImpl() override = default;
    DatagramSocketImpl(const DatagramSocketImpl&) = delete;
    DatagramSocketImpl& operator=(const DatagramSocketImpl&) = delete;

    virtual void create() = 0;
    virtual void bind(int lport, const InetAddress& laddr) = 0;
    virtual void send(DatagramPacket* p) = 0;
    virtual void connect(const InetAddress&, int) {}
    virtual void disconnect() {}
    // The sender's port; its address goes to *i.
    virtual int peek(InetAddress* i) = 0;
    virtual int peekData(DatagramPacket* p) = 0;
    virtual void receive(DatagramPacket* p) = 0;
    virtual void setTTL(std::int8_t ttl) = 0;
    virtual std::int8_t getTTL() = 0;
    virtual void setTimeToLive(int ttl) = 0;
    virtual int getTimeToLive() = 0;
    virtual void close() = 0;
    virtual int getLocalPort() const { return localPort.load(); }
    std::shared_ptr<FileDescriptor> getFileDescriptor() const;

protected:
    DatagramSocketImpl() = default;
    void setFileDescriptor(std::shared_ptr<FileDescriptor> f);

    std::atomic<int> localPort{0};
    mutable std::mutex fdLock;
    std::shared_ptr<FileDescriptor> fd;
};

class AbstractPlainDatagramSocketImpl : public DatagramSocketImpl {
public:
    void create() override;
    void bind(int lport, const InetAddress& laddr) override;
    void connect(const InetAddress& address, int port) override;
    void disconnect() override;
    void receive(DatagramPacket* p) override;
    void close() override;
    virtual bool isClosed() const;

    // "Socket Closed" once closed; "invalid option: <id>" for ids it does not know.
    void setOption(int optID, const OptionValue& value) override;
    OptionValue getOption(int optID) override;

protected:
    AbstractPlainDatagramSocketImpl() = default;

    virtual void bind0(int lport, const InetAddress& laddr) = 0;
    virtual void receive0(DatagramPacket* p) = 0;
    virtual void datagramSocketCreate() = 0;
    virtual void datagramSocketClose() = 0;
    virtual void socketSetOption(int opt, const OptionValue& value) = 0;
    virtual OptionValue socketGetOption(int opt) = 0;
    virtual void connect0(const InetAddress& address, int port) = 0;
    virtual void disconnect0(int family) = 0;

    int getTimeout() const noexcept { return timeout_.load(); }
    bool isConnectedImpl() const noexcept { return connected_.load(); }

    cls::Monitor monitor;

private:
    std::atomic<int> timeout_{0};
    std::atomic<bool> connected_{false};
    std::atomic<int> trafficClass_{0};
    mutable std::mutex connLock_;
    std::optional<InetAddress> connectedAddress_;
};

class PlainDatagramSocketImpl : public AbstractPlainDatagramSocketImpl {
public:
    PlainDatagramSocketImpl() = default;
    ~PlainDatagramSocketImpl() override;

    void send(DatagramPacket* p) override;
    int peek(InetAddress* i) override;
    int peekData(DatagramPacket* p) override;
    void setTTL(std::int8_t ttl) override;
    std::int8_t getTTL() override;
    // Sets the multicast time-to-live; "Error setting socket option" when the system refuses.
    void setTimeToLive(int ttl) override;
    int getTimeToLive() override;

protected:
    void bind0(int lport, const InetAddress& laddr) override;
    void receive0(DatagramPacket* p) override;
    void datagramSocketCreate() override;
    void datagramSocketClose() override;
    void socketSetOption(int opt, const OptionValue& value) override;
    OptionValue socketGetOption(int opt) override;
    void connect0(const InetAddress& address, int port) override;
    void disconnect0(int family) override;

private:
    int currentFd() const;
    // Receives (or, with peek, looks at) the next datagram into p's window.
    int receiveInto(DatagramPacket* p, bool peek);
};

}  // namespace brivex::net
