/*
 * Lets a test run the real call logic of DcerpcHandle without a server. The test queues whole
 * fragments in answers, calls sendrecv and then looks at sent and receivedDirect. Each receive
 * takes one fragment from the front, so the queue must follow the exchange: a bind_ack first on an
 * unbound handle, then the responses. The builders make those fragments: header() starts one, the
 * body is appended in little-endian order, and finish() comes last because it writes the final
 * length.
 */
#pragma once
// A DCE/RPC handle whose transport records the fragments sent and answers with canned ones.
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

#include "platform/cls/IOExceptions.hpp"
#include "rpc/DcerpcHandle.hpp"

namespace rpctest {

using Bytes = std::vector<std::uint8_t>;

struct Sent {
    Bytes bytes;
    bool direct;
};

class ScriptedHandle : public rivorido::rpc::DcerpcHandle {
public:
    explicit ScriptedHandle(const std::string& binding = "ncacn_np:FS01[\\PIPE\\srvsvc]")
        : DcerpcHandle(parseBinding(binding)) {}

    void doSendFragment(std::span<const std::uint8_t> buf, int off, int length, bool isDirect) override {
        sent.push_back({Bytes(buf.begin() + off, buf.begin() + off + length), isDirect});
    }
    void doReceiveFragment(std::span<std::uint8_t> buf, bool isDirect) override {
        // Noted before the queue is looked at, so a receive that fails is recorded too.
        receivedDirect.push_back(isDirect);
        if (answers.empty()) throw cls::io::IOException("no answer scripted");
        Bytes a = std::move(answers.front());
        answers.pop_front();
        if (a.size() > buf.size()) throw cls::io::IOException("scripted answer too long");
        std::memcpy(buf.data(), a.data(), a.size());
    }
    void close() override {
        state = 0;
        ++closes;
    }

    std::vector<Sent> sent;
    std::deque<Bytes> answers;
    std::vector<bool> receivedDirect;
    int closes = 0;
};

inline void le16(Bytes& b, int v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void le32(Bytes& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// A PDU header of the given type, flags and call id; frag_length filled by finish().
inline Bytes header(int ptype, int flags, std::uint32_t callId = 1) {
    // These 12 bytes and the call id make the 16-byte common header. The length sits at offsets 8
    // and 9.
    Bytes b{5, 0, static_cast<std::uint8_t>(ptype), static_cast<std::uint8_t>(flags), 0x10, 0, 0, 0, 0, 0, 0, 0};
    le32(b, callId);
    return b;
}
inline Bytes finish(Bytes b) {
    b[8] = static_cast<std::uint8_t>(b.size());
    b[9] = static_cast<std::uint8_t>(b.size() >> 8);
    return b;
}

// A bind_ack with the given result.
inline Bytes bindAck(int result) {
    Bytes b = header(12, 3);
    le16(b, 4280);
    le16(b, 4280);
    le32(b, 0x1234);
    const char addr[] = "\\PIPE\\srvsvc";
    // The length counts the terminating zero, so it is 13. The text ends at offset 39, padding
    // brings it to 40, and the result lands at 44.
    le16(b, static_cast<int>(sizeof addr));
    b.insert(b.end(), addr, addr + sizeof addr);
    while (b.size() % 4) b.push_back(0);
    b.push_back(1);
    while (b.size() % 4) b.push_back(0);
    le16(b, result);
    le16(b, 0);
    b.insert(b.end(), 20, 0);
    return finish(b);
}

// A response carrying stub bytes, with the given flags.
inline Bytes response(const Bytes& stub, int flags = 3, std::uint32_t allocHint = 0) {
    Bytes b = header(2, flags);
    // A hint of 0 stands for the stub's own size.
    le32(b, allocHint ? allocHint : static_cast<std::uint32_t>(stub.size()));
    le16(b, 0);
    le16(b, 0);
    b.insert(b.end(), stub.begin(), stub.end());
    return finish(b);
}

inline Bytes fault(std::uint32_t status) {
    Bytes b = header(3, 3);
    le32(b, 32);
    le32(b, 0);
    le32(b, status);
    le32(b, 0);
    return finish(b);
}

}  // namespace rpctest
