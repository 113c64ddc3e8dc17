#pragma once
// The transport under test: the SMB1 exchange hooks over a plain TCP connection to a
// loopback peer (no negotiation), with counters for the hooks the SMB1 transport overrides.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net/InetAddress.hpp"
#include "platform/cls/Exceptions.hpp"
#include "net/Socket.hpp"
#include "smb/wire/AndXServerMessageBlock.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/conn/CifsTransportHooks.hpp"
#include "smb/wire/SmbFraming.hpp"
#include "tests/smb/smb_fixture_server.hpp"
#include "tests/smb/smb_wire_helpers.hpp"

namespace smbfixture {

class LoopTransport : public rivorido::CifsTransportHooks {
public:
    explicit LoopTransport(int port) : port_(port) {}

    static std::shared_ptr<LoopTransport> make(int port) { return std::make_shared<LoopTransport>(port); }

    void doConnect() override {
        auto s = std::make_shared<brivex::net::Socket>();
        if (sendBuffer > 0) s->setSendBufferSize(sendBuffer);
        s->connect(brivex::net::InetSocketAddress(host, port_), rivorido::CifsFile::getConnectionTimeout());
        s->setSoTimeout(socketTimeout >= 0 ? socketTimeout : rivorido::CifsFile::getResponseTimeout());
        setConnection(std::make_shared<rivorido::SmbConnection>(s));
        connects.fetch_add(1);
    }
    void doDisconnect(bool) override {
        disconnects.fetch_add(1);
        closeConnection();
    }
    void resetSessionsHard() override {
        resetHeldMonitor.store(monitor().holdsLock());
        resets.fetch_add(1);
    }
    void connectionAborted() override { aborted.fetch_add(1); }
    std::string toString() const override { return "LoopTransport[" + host + ":" + std::to_string(port_) + "]"; }

    using CifsTransportHooks::closeConnection;

    std::string host = "127.0.0.1";
    int socketTimeout = -1;  // -1: the response time-out, as the SMB1 transport sets it
    int sendBuffer = 0;
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> resets{0};
    std::atomic<int> aborted{0};
    std::atomic<bool> resetHeldMonitor{false};

private:
    int port_;
};

// An ECHO request (echo count 1) or, as a response, the record of what came back.
inline std::shared_ptr<smbtest::PlainMessage> echo(const std::string& data = {}) {
    return std::make_shared<smbtest::PlainMessage>(rivorido::ServerMessageBlock::SMB_COM_ECHO, smbtest::Bytes{1, 0},
                                                   smbtest::Bytes(data.begin(), data.end()));
}
inline std::string text(const smbtest::Bytes& b) { return std::string(b.begin(), b.end()); }

// The failure f raises as its text ("" when it returns): a framework failure's toString, or
// "std: " and what() of a standard exception.
template <class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const cls::Throwable& t) {
        return t.toString();
    } catch (const std::exception& e) {
        return std::string("std: ") + e.what();
    }
    return "";
}

inline smbtest::Bytes str(const std::string& s) { return smbtest::Bytes(s.begin(), s.end()); }


// A READ_ANDX response whose file data goes into `destination` from `offset` on.
class ReadAndXAnswer : public rivorido::AndXServerMessageBlock, public rivorido::ReadAndXTarget {
public:
    ReadAndXAnswer(std::vector<std::uint8_t>& destination, int offset) : b(destination), off(offset) {
        command = SMB_COM_READ_ANDX;
    }
    int writeParameterWordsWireFormat(Bytes, int) override { return 0; }
    int writeBytesWireFormat(Bytes, int) override { return 0; }
    int readParameterWordsWireFormat(CBytes src, int i) override {
        dataLength = readInt2(src, i + 6);
        dataOffset = readInt2(src, i + 8);
        return 20;
    }
    int readBytesWireFormat(CBytes, int) override { return byteCount; }
    int readAndXDataOffset() const override { return dataOffset; }
    int readAndXDataLength() const override { return dataLength; }
    std::span<std::uint8_t> readAndXDestination() override { return std::span<std::uint8_t>(b).subspan(off); }

    std::vector<std::uint8_t>& b;
    int off;
    int dataLength = 0;
    int dataOffset = 0;
};

// A READ_ANDX answer with the data at `dataOffset` (counted from the header), the pad before it
// zero. `declaredLength` replaces the data length field when not negative.
inline Bytes readAndXReply(const Bytes& request, const Bytes& data, int dataOffset, std::uint32_t status = 0,
                           int declaredLength = -1) {
    smbtest::Frame f(rivorido::ServerMessageBlock::SMB_COM_READ_ANDX, status, 0x98, 0xC803, 0, 0, 0, midOf(request));
    const int pad = dataOffset - rivorido::framing::READ_ANDX_MIN_DATA_OFFSET;
    f.u8(12).u8(0xFF).u8(0).u16(0).u16(0xFFFF).u16(0).u16(0);
    f.u16(declaredLength >= 0 ? declaredLength : static_cast<int>(data.size())).u16(dataOffset);
    for (int i = 0; i < 10; ++i) f.u8(0);
    f.u16(std::max(pad, 0) + static_cast<int>(data.size()));
    for (int i = 0; i < pad; ++i) f.u8(0);
    f.raw(data);
    return f.b;
}

// `threads` callers doing `each` ECHO round trips on t at once (holding the transport's monitor
// around each when `holdMonitor`): how many came back with their own data.
inline int echoesFromThreads(LoopTransport& t, int threads, int each, bool holdMonitor) {
    std::atomic<int> ok{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < threads; ++c) {
        callers.emplace_back([&, c] {
            for (int i = 0; i < each; ++i) {
                const std::string data = std::to_string(c) + ":" + std::to_string(i);
                auto req = echo(data);
                auto resp = echo();
                try {
                    std::optional<cls::Synchronized> hold;
                    if (holdMonitor) hold.emplace(t.monitor());
                    t.sendrecv(*req, resp.get());
                    if (text(resp->seenBytes) == data) ok.fetch_add(1);
                } catch (...) {
                }
            }
        });
    }
    for (auto& th : callers) th.join();
    return ok.load();
}

// Waits (bounded) until nothing but the caller holds the transport: stale tasks have ended.
template <class T>
bool waitSoleOwner(const std::shared_ptr<T>& t, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (t.use_count() > 1) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace smbfixture
