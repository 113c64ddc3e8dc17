#include "rpc/DcerpcHandle.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/cls/IOExceptions.hpp"
#include "rpc/DcerpcBind.hpp"
#include "rpc/DcerpcMessage.hpp"
#include "rpc/DcerpcPipeHandle.hpp"
#include "rpc/DcerpcSecurityProvider.hpp"
#include "rpc/ndr/NdrBuffer.hpp"
#include "rpc/ndr/NdrException.hpp"
#include "smb/wire/BufferCache.hpp"

namespace rivorido::rpc {

std::atomic<std::int32_t> DcerpcHandle::call_id{1};

namespace {

std::string trim(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return std::string(s.substr(b, e - b));
}

[[noreturn]] void badFragmentLength(int n) {
    throw ::cls::io::IOException("Unexpected fragment length: " + std::to_string(n));
}

// Gives the pooled buffer back on every way out.
struct PooledBuffer {
    BufferCache::Buffer bytes = BufferCache::getBuffer();
    ~PooledBuffer() { BufferCache::releaseBuffer(std::move(bytes)); }
};

}  // namespace

DcerpcHandle::~DcerpcHandle() = default;

DcerpcBinding DcerpcHandle::parseBinding(const std::string& str) {
    int state = 0;
    std::size_t mark = 0;
    std::string proto;
    std::optional<DcerpcBinding> binding;
    std::optional<std::string> key;
    for (std::size_t si = 0; si < str.size(); ++si) {
        const char ch = str[si];
        switch (state) {
            case 0:
                if (ch == ':') {
                    proto = str.substr(mark, si - mark);
                    mark = si + 1;
                    state = 1;
                }
                break;
            case 1:
                if (ch == '\\') {
                    mark = si + 1;
                    break;
                }
                state = 2;
                [[fallthrough]];
            case 2:
                if (ch == '[') {
                    std::string server = trim(std::string_view(str).substr(mark, si - mark));
                    if (server.empty()) server = "127.0.0.1";
                    binding.emplace(proto, server);
                    mark = si + 1;
                    state = 5;
                }
                break;
            case 5:
                if (ch == '=') {
                    key = trim(std::string_view(str).substr(mark, si - mark));
                    mark = si + 1;
                } else if (ch == ',' || ch == ']') {
                    std::string val = trim(std::string_view(str).substr(mark, si - mark));
                    binding->setOption(key ? *key : "endpoint", val);
                    key.reset();
                    mark = si + 1;
                }
                break;
            default:
                break;
        }
    }
    if (!binding || binding->endpoint.empty()) throw DcerpcException("Invalid binding URL: " + str);
    return *binding;
}

std::unique_ptr<DcerpcHandle> DcerpcHandle::getHandle(const std::string& url,
                                                      std::shared_ptr<NtlmPasswordAuthentication> auth, int port) {
    if (url.rfind("ncacn_np:", 0) == 0) return std::make_unique<DcerpcPipeHandle>(url, std::move(auth), port);
    throw DcerpcException("DCERPC transport not supported: " + url);
}

void DcerpcHandle::bind() {
    state = 1;
    try {
        DcerpcBind request(binding, *this);
        sendrecv(request);
    } catch (...) {
        state = 0;
        throw;
    }
}

void DcerpcHandle::setDcerpcSecurityProvider(std::shared_ptr<DcerpcSecurityProvider> provider) {
    securityProvider = std::move(provider);
}

void DcerpcHandle::sendrecv(DcerpcMessage& msg) {
    if (state == 0) bind();

    PooledBuffer pooled;
    bool isDirect = true;
    {
        NdrBuffer buf(pooled.bytes, 0);
        msg.flags = DCERPC_FIRST_FRAG | DCERPC_LAST_FRAG;
        msg.call_id = nextCallId();
        msg.encode(buf);
        if (securityProvider) {
            buf.setIndex(0);
            securityProvider->wrap(buf);
        }
        const int total = buf.getLength();
        const int stubTotal = total - DcerpcMessage::REQUEST_HEADER_LENGTH;
        int off = 0;
        while (off < stubTotal) {
            int n = stubTotal - off;
            if (DcerpcMessage::REQUEST_HEADER_LENGTH + n > max_xmit) {
                msg.unsetFlag(DCERPC_LAST_FRAG);
                n = max_xmit - DcerpcMessage::REQUEST_HEADER_LENGTH;
            } else {
                msg.setFlag(DCERPC_LAST_FRAG);
                isDirect = false;
                msg.alloc_hint = n;
            }
            msg.length = n + DcerpcMessage::REQUEST_HEADER_LENGTH;
            if (off > 0) msg.unsetFlag(DCERPC_FIRST_FRAG);
            if (!msg.isFlagSet(DCERPC_FIRST_FRAG | DCERPC_LAST_FRAG)) {
                // This header overwrites stub bytes of the fragment before, already sent.
                NdrBuffer header(pooled.bytes, off);
                msg.encode_header(header);
                header.enc_ndr_long(msg.alloc_hint);
                header.enc_ndr_short(0);
                header.enc_ndr_short(msg.getOpnum());
            }
            doSendFragment(pooled.bytes, off, msg.length, isDirect);
            off += n;
        }
    }

    doReceiveFragment(pooled.bytes, isDirect);
    readFragmentHeader(msg, pooled.bytes);
    std::size_t off = DcerpcMessage::REQUEST_HEADER_LENGTH;
    std::size_t end = static_cast<std::size_t>(msg.length);
    if (msg.ptype == DcerpcMessage::PTYPE_RESPONSE && !msg.isFlagSet(DCERPC_LAST_FRAG)) off = end;

    std::vector<std::uint8_t> fragment;
    while (!msg.isFlagSet(DCERPC_LAST_FRAG)) {
        if (fragment.empty()) fragment.assign(static_cast<std::size_t>(max_recv), 0);
        doReceiveFragment(fragment, isDirect);
        readFragmentHeader(msg, fragment);
        // Only a response continues over several fragments.
        if (msg.ptype != DcerpcMessage::PTYPE_RESPONSE)
            throw NdrException("Unexpected ptype: " + std::to_string(msg.ptype));
        const std::size_t stub = static_cast<std::size_t>(msg.length) - DcerpcMessage::REQUEST_HEADER_LENGTH;
        if (off + stub > MAX_RESPONSE_SIZE)
            throw ::cls::io::IOException("DCERPC response larger than " + std::to_string(MAX_RESPONSE_SIZE) +
                                         " bytes");
        if (off + stub > pooled.bytes.size()) {
            // Doubling keeps a long answer linear; the decode below reads only up to `end`.
            std::vector<std::uint8_t> larger(std::min(std::max(off + stub, 2 * pooled.bytes.size()), MAX_RESPONSE_SIZE));
            std::memcpy(larger.data(), pooled.bytes.data(), off);
            BufferCache::releaseBuffer(std::move(pooled.bytes));
            pooled.bytes = std::move(larger);
        }
        std::memcpy(pooled.bytes.data() + off, fragment.data() + DcerpcMessage::REQUEST_HEADER_LENGTH, stub);
        off += stub;
        end = off;
    }

    NdrBuffer in(std::span<std::uint8_t>(pooled.bytes.data(), end), 0);
    msg.decode(in);
    if (std::optional<DcerpcException> failure = msg.getResult()) throw *failure;
}

void DcerpcHandle::readFragmentHeader(DcerpcMessage& msg, std::span<std::uint8_t> fragment) {
    if (fragment.size() < DcerpcMessage::HEADER_LENGTH) badFragmentLength(static_cast<int>(fragment.size()));
    const int length = fragment[8] | (fragment[9] << 8);
    if (length < DcerpcMessage::HEADER_LENGTH || length > max_recv ||
        static_cast<std::size_t>(length) > fragment.size())
        badFragmentLength(length);
    NdrBuffer header(fragment.first(static_cast<std::size_t>(length)), 0);
    if (securityProvider) {
        header.setIndex(8);
        header.setLength(length);
        securityProvider->unwrap(header);
        header.setIndex(0);
    }
    msg.decode_header(header);
    // A response or fault must hold its 24-byte prefix.
    if ((msg.ptype == DcerpcMessage::PTYPE_RESPONSE || msg.ptype == DcerpcMessage::PTYPE_FAULT) &&
        msg.length < DcerpcMessage::REQUEST_HEADER_LENGTH)
        badFragmentLength(msg.length);
}

}  // namespace rivorido::rpc
