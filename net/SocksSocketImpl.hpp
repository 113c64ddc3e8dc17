#pragma once
// The implementation of every Socket and ServerSocket. Without a proxy (always, in the
// product) it connects directly; with one it speaks SOCKS 5 (RFC 1928) and falls back to
// SOCKS 4 for CONNECT and BIND.
//
// Only "no authentication" is offered: no credentials exist to send, so a proxy that insists
// on a login fails cleanly instead of being sent a request it did not agree to.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "net/InetAddress.hpp"
#include "net/PlainSocketImpl.hpp"
#include "platform/cls/Streams.hpp"

namespace brivex::net {

class Socket;

struct SocksConsts {
    static constexpr int PROTO_VERS4 = 4;
    static constexpr int PROTO_VERS = 5;
    static constexpr int DEFAULT_PORT = 1080;

    static constexpr int NO_AUTH = 0;
    static constexpr int GSSAPI = 1;
    static constexpr int USER_PASSW = 2;
    static constexpr int NO_METHODS = -1;

    static constexpr int CONNECT = 1;
    static constexpr int BIND = 2;
    static constexpr int UDP_ASSOC = 3;

    static constexpr int IPV4 = 1;
    static constexpr int DOMAIN_NAME = 3;
    static constexpr int IPV6 = 4;

    static constexpr int REQUEST_OK = 0;
    static constexpr int GENERAL_FAILURE = 1;
    static constexpr int NOT_ALLOWED = 2;
    static constexpr int NET_UNREACHABLE = 3;
    static constexpr int HOST_UNREACHABLE = 4;
    static constexpr int CONN_REFUSED = 5;
    static constexpr int TTL_EXPIRED = 6;
    static constexpr int CMD_NOT_SUPPORTED = 7;
    static constexpr int ADDR_TYPE_NOT_SUP = 8;
};

class SocksSocketImpl : public PlainSocketImpl, public SocksConsts {
public:
    // Direct connections.
    SocksSocketImpl();
    // Through the SOCKS server; port -1 means 1080.
    SocksSocketImpl(std::string server, int port);
    ~SocksSocketImpl() override;

    void setV4() noexcept { useV4_ = true; }

    using AbstractPlainSocketImpl::connect;
    // cls::IllegalArgumentException "Unsupported address type" for an absent or foreign end
    // point, on every path.
    void connect(const SocketAddress* endpoint, int timeout) override;

    // Asks the proxy, over a control connection of its own, to accept one connection for us.
    // Does nothing for a client socket's implementation or without a proxy.
    void socksBind(const InetSocketAddress& saddr);
    // Waits for the proxy's report of the accepted connection on the control connection and
    // hands that connection over to `s`. Does nothing without a control connection.
    void acceptFrom(SocketImpl& s, const InetSocketAddress& saddr);

    std::optional<InetAddress> getInetAddress() const override;
    int getPort() const override;
    int getLocalPort() const override;
    void close() override;

    std::optional<InetSocketAddress> getExternalAddress() const;

private:
    void setExternalAddress(std::optional<InetSocketAddress> a);
    int readSocksReply(::cls::io::InputStream& in, std::span<std::uint8_t> data);
    void connectV4(::cls::io::InputStream& in, ::cls::io::OutputStream& out, const InetSocketAddress& endpoint);
    void bindV4(::cls::io::InputStream& in, ::cls::io::OutputStream& out, const std::optional<InetAddress>& baddr,
                int lport);
    // Judges an 8-byte SOCKS 4 reply; on failure closes both streams first.
    void checkV4Reply(::cls::io::InputStream& in, ::cls::io::OutputStream& out, std::span<const std::uint8_t> data,
                      int count);
    void closeControl();

    std::optional<std::string> server_;
    int serverPort_ = DEFAULT_PORT;
    bool useV4_ = false;
    bool cmdIsV4_ = false;

    mutable std::mutex extLock_;
    std::optional<InetSocketAddress> external_address_;

    std::mutex cmdLock_;  // cmdsock_, cmdIn_, cmdOut_
    std::unique_ptr<Socket> cmdsock_;
    std::shared_ptr<::cls::io::InputStream> cmdIn_;
    std::shared_ptr<::cls::io::OutputStream> cmdOut_;
};

}  // namespace brivex::net
