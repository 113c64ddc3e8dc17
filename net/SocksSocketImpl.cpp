#include "net/SocksSocketImpl.hpp"

#include <array>

#include "net/Socket.hpp"
#include "net/SocketExceptions.hpp"
#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace brivex::net {

namespace {

constexpr int kControlBufferSize = 512;
// The length of a host name travels in one byte.
constexpr std::size_t kMaxHostNameBytes = 255;

// Texts of the SOCKS 5 reply codes 1 to 8; code 2 names the operation.
std::string replyText(int code, const char* notAllowed) {
    switch (code) {
        case SocksConsts::GENERAL_FAILURE:
            return "SOCKS server general failure";
        case SocksConsts::NOT_ALLOWED:
            return notAllowed;
        case SocksConsts::NET_UNREACHABLE:
            return "SOCKS: Network unreachable";
        case SocksConsts::HOST_UNREACHABLE:
            return "SOCKS: Host unreachable";
        case SocksConsts::CONN_REFUSED:
            return "SOCKS: Connection refused";
        case SocksConsts::TTL_EXPIRED:
            return "SOCKS: TTL expired";
        case SocksConsts::CMD_NOT_SUPPORTED:
            return "SOCKS: Command not supported";
        case SocksConsts::ADDR_TYPE_NOT_SUP:
            return "SOCKS: address type not supported";
        default:
            // Codes past the table are failures too, never a success.
            return "Reply from SOCKS server contains bad status";
    }
}

void quietClose(::cls::io::InputStream* in, ::cls::io::OutputStream* out) {
    try {
        if (in) in->close();
    } catch (const ::cls::Exception&) {
    }
    try {
        if (out) out->close();
    } catch (const ::cls::Exception&) {
    }
}

void writePort(::cls::io::OutputStream& out, int port) {
    out.write((port >> 8) & 0xFF);
    out.write(port & 0xFF);
}

void writeBytes(::cls::io::OutputStream& out, std::span<const std::uint8_t> b) { out.write(b); }

Bytes hostBytes(const InetSocketAddress& ep) { return ::cls::getBytes(ep.getHostName().value_or(""), "ISO-8859-1"); }

int portOf(std::span<const std::uint8_t> two) { return (two[0] << 8) | two[1]; }

}  // namespace

SocksSocketImpl::SocksSocketImpl() = default;

SocksSocketImpl::SocksSocketImpl(std::string server, int port)
    : server_(std::move(server)), serverPort_(port == -1 ? DEFAULT_PORT : port) {}

SocksSocketImpl::~SocksSocketImpl() {
    try {
        closeControl();
    } catch (...) {
    }
}

int SocksSocketImpl::readSocksReply(::cls::io::InputStream& in, std::span<std::uint8_t> data) {
    std::size_t received = 0;
    for (int attempts = 0; received < data.size() && attempts < 3; ++attempts) {
        const int count = in.read(data.subspan(received));
        if (count < 0) throw SocketException("Malformed reply from SOCKS server");
        received += static_cast<std::size_t>(count);
    }
    return static_cast<int>(received);
}

void SocksSocketImpl::checkV4Reply(::cls::io::InputStream& in, ::cls::io::OutputStream& out,
                                   std::span<const std::uint8_t> data, int count) {
    if (count != 8) throw SocketException("Reply from SOCKS server has bad length: " + std::to_string(count));
    if (data[0] != 0 && data[0] != 4) throw SocketException("Reply from SOCKS server has bad version");
    const char* failure = nullptr;
    switch (data[1]) {
        case 90:
            return;
        case 91:
            failure = "SOCKS request rejected";
            break;
        case 92:
            failure = "SOCKS server couldn't reach destination";
            break;
        case 93:
            failure = "SOCKS authentication failed";
            break;
        default:
            failure = "Reply from SOCKS server contains bad status";
            break;
    }
    quietClose(&in, &out);
    throw SocketException(failure);
}

void SocksSocketImpl::connectV4(::cls::io::InputStream& in, ::cls::io::OutputStream& out,
                                const InetSocketAddress& endpoint) {
    out.write(PROTO_VERS4);
    out.write(CONNECT);
    writePort(out, endpoint.getPort());
    writeBytes(out, endpoint.getAddress()->getAddress());
    // The user id is always empty.
    out.write(0);
    out.flush();
    std::array<std::uint8_t, 8> data{};
    const int n = readSocksReply(in, data);
    checkV4Reply(in, out, data, n);
    setExternalAddress(endpoint);
}

void SocksSocketImpl::connect(const SocketAddress* endpoint, int timeout) {
    const auto* epoint = dynamic_cast<const InetSocketAddress*>(endpoint);
    if (epoint == nullptr) throw ::cls::IllegalArgumentException("Unsupported address type");
    if (!server_) {
        AbstractPlainSocketImpl::connect(endpoint, timeout);
        return;
    }
    std::shared_ptr<::cls::io::InputStream> in;
    std::shared_ptr<::cls::io::OutputStream> rawOut;
    {
        cls::Synchronized sync(monitor);
        try {
            const InetSocketAddress proxy(*server_, serverPort_);
            AbstractPlainSocketImpl::connect(&proxy, timeout);
            in = getInputStream();
            rawOut = getOutputStream();
        } catch (const ::cls::io::IOException& e) {
            throw SocketException(e.getMessage(), nullptr);
        }
    }
    ::cls::io::BufferedOutputStream out(rawOut, kControlBufferSize);

    if (useV4_) {
        if (epoint->isUnresolved()) throw UnknownHostException(epoint->toString());
        connectV4(*in, out, *epoint);
        return;
    }

    out.write(PROTO_VERS);
    out.write(1);
    out.write(NO_AUTH);
    out.flush();
    std::array<std::uint8_t, 2> hello{};
    const int i = readSocksReply(*in, hello);
    if (i != 2 || hello[0] != PROTO_VERS) {
        // Not a SOCKS 5 server: SOCKS 4 on the same connection.
        if (epoint->isUnresolved()) throw UnknownHostException(epoint->toString());
        connectV4(*in, out, *epoint);
        return;
    }
    if (hello[1] != NO_AUTH) throw SocketException("SOCKS : No acceptable methods");

    out.write(PROTO_VERS);
    out.write(CONNECT);
    out.write(0);
    if (epoint->isUnresolved()) {
        const Bytes name = hostBytes(*epoint);
        if (name.size() > kMaxHostNameBytes) {
            quietClose(in.get(), &out);
            throw SocketException("SOCKS: Host name too long");
        }
        out.write(DOMAIN_NAME);
        out.write(static_cast<int>(name.size()));
        writeBytes(out, name);
    } else {
        out.write(IPV4);
        writeBytes(out, epoint->getAddress()->getAddress());
    }
    writePort(out, epoint->getPort());
    out.flush();

    std::array<std::uint8_t, 4> head{};
    if (readSocksReply(*in, head) != 4) throw SocketException("Reply from SOCKS server has bad length");
    if (head[1] != REQUEST_OK) {
        quietClose(in.get(), &out);
        throw SocketException(replyText(head[1], "SOCKS: Connection not allowed by ruleset"));
    }
    // The bound address and port are read and dropped.
    std::array<std::uint8_t, 2> port{};
    switch (head[3]) {
        case IPV4: {
            std::array<std::uint8_t, 4> a{};
            if (readSocksReply(*in, a) != 4) throw SocketException("Reply from SOCKS server badly formatted");
            break;
        }
        case DOMAIN_NAME: {
            std::array<std::uint8_t, 1> lenByte{};
            if (readSocksReply(*in, lenByte) != 1) throw SocketException("Reply from SOCKS server badly formatted");
            std::vector<std::uint8_t> host(lenByte[0]);
            if (readSocksReply(*in, host) != static_cast<int>(host.size()))
                throw SocketException("Reply from SOCKS server badly formatted");
            break;
        }
        case IPV6: {
            std::array<std::uint8_t, 16> a{};
            if (readSocksReply(*in, a) != 16) throw SocketException("Reply from SOCKS server badly formatted");
            break;
        }
        default:
            throw SocketException("Reply from SOCKS server contains wrong code");
    }
    if (readSocksReply(*in, port) != 2) throw SocketException("Reply from SOCKS server badly formatted");
    setExternalAddress(*epoint);
}

void SocksSocketImpl::bindV4(::cls::io::InputStream& in, ::cls::io::OutputStream& out,
                             const std::optional<InetAddress>& baddr, int lport) {
    if (!baddr) throw SocketException("SOCKS V4 requires IPv4 only addresses");
    AbstractPlainSocketImpl::bind(*baddr, lport);
    const int local = PlainSocketImpl::getLocalPort();
    out.write(PROTO_VERS4);
    out.write(BIND);
    writePort(out, local);
    writeBytes(out, baddr->getAddress());
    out.write(0);
    out.flush();
    std::array<std::uint8_t, 8> data{};
    const int n = readSocksReply(in, data);
    checkV4Reply(in, out, data, n);
    setExternalAddress(InetSocketAddress(baddr, lport));
}

void SocksSocketImpl::socksBind(const InetSocketAddress& saddr) {
    if (getSocket() != nullptr || !server_) return;
    cls::Synchronized sync(monitor);
    auto cmd = std::make_unique<Socket>(std::make_shared<PlainSocketImpl>());
    cmd->connect(InetSocketAddress(*server_, serverPort_));
    auto in = cmd->getInputStream();
    auto out = std::make_shared<::cls::io::BufferedOutputStream>(cmd->getOutputStream(), kControlBufferSize);
    {
        std::lock_guard<std::mutex> g(cmdLock_);
        cmdsock_ = std::move(cmd);
        cmdIn_ = in;
        cmdOut_ = out;
    }
    auto fail = [&](const std::string& text) {
        quietClose(in.get(), out.get());
        closeControl();
        throw SocketException(text);
    };

    if (useV4_) {
        cmdIsV4_ = true;
        bindV4(*in, *out, saddr.getAddress(), saddr.getPort());
        return;
    }
    out->write(PROTO_VERS);
    out->write(1);
    out->write(NO_AUTH);
    out->flush();
    std::array<std::uint8_t, 2> hello{};
    const int i = readSocksReply(*in, hello);
    if (i != 2 || hello[0] != PROTO_VERS) {
        cmdIsV4_ = true;
        bindV4(*in, *out, saddr.getAddress(), saddr.getPort());
        return;
    }
    if (hello[1] != NO_AUTH) throw SocketException("SOCKS : No acceptable methods");

    out->write(PROTO_VERS);
    out->write(BIND);
    out->write(0);
    if (saddr.isUnresolved()) {
        const Bytes name = hostBytes(saddr);
        if (name.size() > kMaxHostNameBytes) fail("SOCKS: Host name too long");
        out->write(DOMAIN_NAME);
        out->write(static_cast<int>(name.size()));
        writeBytes(*out, name);
    } else {
        out->write(IPV4);
        writeBytes(*out, saddr.getAddress()->getAddress());
    }
    writePort(*out, saddr.getPort());
    out->flush();

    std::array<std::uint8_t, 4> head{};
    if (readSocksReply(*in, head) != 4) throw SocketException("Reply from SOCKS server has bad length");
    if (head[1] != REQUEST_OK) fail(replyText(head[1], "SOCKS: Bind not allowed by ruleset"));
    std::array<std::uint8_t, 2> port{};
    switch (head[3]) {
        case IPV4: {
            std::array<std::uint8_t, 4> a{};
            if (readSocksReply(*in, a) != 4) throw SocketException("Reply from SOCKS server badly formatted");
            if (readSocksReply(*in, port) != 2) throw SocketException("Reply from SOCKS server badly formatted");
            setExternalAddress(InetSocketAddress(InetAddress(std::string(), std::span<const std::uint8_t>(a)),
                                                 portOf(port)));
            break;
        }
        case DOMAIN_NAME: {
            std::array<std::uint8_t, 1> lenByte{};
            if (readSocksReply(*in, lenByte) != 1) throw SocketException("Reply from SOCKS server badly formatted");
            std::vector<std::uint8_t> host(lenByte[0]);
            if (readSocksReply(*in, host) != static_cast<int>(host.size()))
                throw SocketException("Reply from SOCKS server badly formatted");
            if (readSocksReply(*in, port) != 2) throw SocketException("Reply from SOCKS server badly formatted");
            setExternalAddress(InetSocketAddress(::cls::newString(host, "ISO-8859-1"), portOf(port)));
            break;
        }
        default:
            // No bound address to record.
            break;
    }
}

void SocksSocketImpl::acceptFrom(SocketImpl& s, const InetSocketAddress& /*saddr*/) {
    std::shared_ptr<::cls::io::InputStream> in;
    std::shared_ptr<::cls::io::OutputStream> out;
    {
        std::lock_guard<std::mutex> g(cmdLock_);
        if (!cmdsock_) return;
        in = cmdIn_;
        out = cmdOut_;
    }
    auto fail = [&](const std::string& text) {
        quietClose(in.get(), out.get());
        closeControl();
        throw SocketException(text);
    };

    // The proxy's second reply to the BIND request, sent once the peer has connected.
    std::optional<InetSocketAddress> remote;
    if (cmdIsV4_) {
        std::array<std::uint8_t, 8> data{};
        const int n = readSocksReply(*in, data);
        checkV4Reply(*in, *out, data, n);
        remote = InetSocketAddress(InetAddress(std::string(), std::span<const std::uint8_t>(data).subspan(4, 4)),
                                   portOf(std::span<const std::uint8_t>(data).subspan(2, 2)));
    } else {
        std::array<std::uint8_t, 3> head{};
        for (auto& b : head) {
            const int c = in->read();
            if (c < 0) fail("Malformed reply from SOCKS server");
            b = static_cast<std::uint8_t>(c);
        }
        if (head[1] != REQUEST_OK) fail(replyText(head[1], "SOCKS: Accept not allowed by ruleset"));
        const int type = in->read();
        std::array<std::uint8_t, 2> port{};
        auto readPort = [&] {
            for (auto& b : port) {
                const int c = in->read();
                if (c < 0) fail("Malformed reply from SOCKS server");
                b = static_cast<std::uint8_t>(c);
            }
        };
        if (type == IPV4) {
            std::array<std::uint8_t, 4> a{};
            if (readSocksReply(*in, a) != 4) fail("Reply from SOCKS server badly formatted");
            readPort();
            remote = InetSocketAddress(InetAddress(std::string(), std::span<const std::uint8_t>(a)), portOf(port));
        } else if (type == DOMAIN_NAME) {
            const int len = in->read();
            if (len < 0) fail("Malformed reply from SOCKS server");
            std::vector<std::uint8_t> host(static_cast<std::size_t>(len));
            if (readSocksReply(*in, host) != len) fail("Reply from SOCKS server badly formatted");
            readPort();
            remote = InetSocketAddress(::cls::newString(host, "ISO-8859-1"), portOf(port));
        } else if (type < 0) {
            fail("Malformed reply from SOCKS server");
        }
    }

    // s takes over the control connection; closing this implementation leaves it open.
    if (auto* socks = dynamic_cast<SocksSocketImpl*>(&s)) socks->setExternalAddress(remote);
    std::unique_ptr<Socket> cmd;
    {
        std::lock_guard<std::mutex> g(cmdLock_);
        cmd = std::move(cmdsock_);
        cmdIn_.reset();
        cmdOut_.reset();
    }
    if (auto* plain = dynamic_cast<PlainSocketImpl*>(&s)) {
        auto& cimpl = static_cast<PlainSocketImpl&>(cmd->getImpl());
        plain->AbstractPlainSocketImpl::reset();
        plain->setAddress(cimpl.PlainSocketImpl::getInetAddress());
        plain->setPort(cimpl.PlainSocketImpl::getPort());
        plain->setLocalPort(cimpl.PlainSocketImpl::getLocalPort());
        plain->setFileDescriptor(cimpl.detachFileDescriptor());
    }
}

std::optional<InetAddress> SocksSocketImpl::getInetAddress() const {
    if (auto ext = getExternalAddress()) return ext->getAddress();
    return PlainSocketImpl::getInetAddress();
}

int SocksSocketImpl::getPort() const {
    if (auto ext = getExternalAddress()) return ext->getPort();
    return PlainSocketImpl::getPort();
}

int SocksSocketImpl::getLocalPort() const {
    if (getSocket() != nullptr) return PlainSocketImpl::getLocalPort();
    if (auto ext = getExternalAddress()) return ext->getPort();
    return PlainSocketImpl::getLocalPort();
}

void SocksSocketImpl::closeControl() {
    std::unique_ptr<Socket> cmd;
    {
        std::lock_guard<std::mutex> g(cmdLock_);
        cmd = std::move(cmdsock_);
        cmdIn_.reset();
        cmdOut_.reset();
    }
    if (cmd) cmd->close();
}

void SocksSocketImpl::close() {
    closeControl();
    AbstractPlainSocketImpl::close();
}

std::optional<InetSocketAddress> SocksSocketImpl::getExternalAddress() const {
    std::lock_guard<std::mutex> g(extLock_);
    return external_address_;
}

void SocksSocketImpl::setExternalAddress(std::optional<InetSocketAddress> a) {
    std::lock_guard<std::mutex> g(extLock_);
    external_address_ = std::move(a);
}

}  // namespace brivex::net
