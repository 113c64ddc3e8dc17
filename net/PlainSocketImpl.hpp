#pragma once
// The TCP implementation's operations on the system socket, through the wrappers of
// net/SysCalls.hpp. Failures are SocketException with fixed texts unless noted.
#include <memory>

#include "net/SocketImpl.hpp"

namespace brivex::net {

class PlainSocketImpl : public AbstractPlainSocketImpl {
public:
    PlainSocketImpl() = default;
    explicit PlainSocketImpl(std::shared_ptr<FileDescriptor> fd) { setFileDescriptor(std::move(fd)); }
    ~PlainSocketImpl() override;

    // Takes the descriptor away from this implementation without closing it (a connection
    // handed over to another implementation); later operations see a closed socket.
    std::shared_ptr<FileDescriptor> detachFileDescriptor();

protected:
    void socketCreate(bool stream) override;
    // timeout <= 0: blocking connect. timeout > 0: non-blocking connect and a poll for at
    // most timeout ms; on expiry the connection is shut down, one system-log line is written
    // and SocketTimeoutException "connect timed out" is raised (the descriptor stays open).
    void socketConnect(const InetAddress& address, int port, int timeout) override;
    void socketBind(const InetAddress& address, int port) override;
    void socketListen(int backlog) override;
    void socketAccept(SocketImpl& s) override;
    int socketAvailable() override;
    // Runs with fdLock held. true: shut down both directions, keep the descriptor.
    void socketClose0(bool useDeferredClose) override;
    void socketShutdown(int howto) override;
    void socketSetOption(int cmd, bool on, const OptionValue& value) override;
    int socketGetOption(int opt, InetAddressContainer* container) override;

private:
    // The descriptor number; "Socket closed" without a descriptor object (or, when
    // `requireOpen`, with a closed one).
    int currentFd(bool requireOpen) const;
};

}  // namespace brivex::net
