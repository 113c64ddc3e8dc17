#pragma once
// A DCE/RPC association: binds once, then sends prepared operations, each request cut into
// fragments of at most max_xmit bytes and each answer reassembled from its fragments. The
// transport behind it supplies doSendFragment, doReceiveFragment and close. One thread at a
// time uses a handle; only the call identifier counter is shared.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "rpc/DcerpcBinding.hpp"
#include "rpc/DcerpcConstants.hpp"

namespace rivorido {
class NtlmPasswordAuthentication;
}

namespace rivorido::rpc {

class DcerpcMessage;
class DcerpcSecurityProvider;

class DcerpcHandle : public DcerpcConstants {
public:
    // Largest reassembled answer; a server that never ends its fragments fails beyond it.
    static constexpr std::size_t MAX_RESPONSE_SIZE = 16u << 20;

    virtual ~DcerpcHandle();
    DcerpcHandle(const DcerpcHandle&) = delete;
    DcerpcHandle& operator=(const DcerpcHandle&) = delete;

    // DcerpcException "Invalid binding URL: <text>".
    static DcerpcBinding parseBinding(const std::string& str);
    // A pipe handle for "ncacn_np:" texts; DcerpcException "DCERPC transport not supported: <text>"
    // for anything else. Nothing goes on the wire yet.
    static std::unique_ptr<DcerpcHandle> getHandle(const std::string& url,
                                                   std::shared_ptr<NtlmPasswordAuthentication> auth, int port);

    // Sends the bind and checks its answer; state 1 after success, 0 after any failure.
    void bind();
    // Binds first when unbound, then sends the request and decodes the answer into `msg`.
    // A fault or refused bind is a DcerpcException; transport and format failures are I/O
    // failures (NdrException among them).
    void sendrecv(DcerpcMessage& msg);
    void setDcerpcSecurityProvider(std::shared_ptr<DcerpcSecurityProvider> provider);

    virtual std::optional<std::string> getServer() const { return std::nullopt; }
    virtual std::shared_ptr<NtlmPasswordAuthentication> getPrincipal() const { return nullptr; }
    std::string toString() const { return binding.toString(); }

    // One whole fragment out of buf[off, off + length).
    virtual void doSendFragment(std::span<const std::uint8_t> buf, int off, int length, bool isDirect) = 0;
    // One whole fragment into buf from its start; buf holds max_recv bytes at least.
    virtual void doReceiveFragment(std::span<std::uint8_t> buf, bool isDirect) = 0;
    // State back to 0; the transport lets go of its resources.
    virtual void close() = 0;

    // The first call identifier of the process is 1.
    static std::int32_t nextCallId() noexcept { return call_id.fetch_add(1); }
    static std::int32_t peekCallId() noexcept { return call_id.load(); }

    DcerpcBinding binding;
    int max_xmit = 4280;
    int max_recv = 4280;
    int state = 0;

protected:
    explicit DcerpcHandle(DcerpcBinding b) : binding(std::move(b)) {}

private:
    // Checks the fragment's length against what it must hold and what was received, then
    // decodes its header into msg.
    void readFragmentHeader(DcerpcMessage& msg, std::span<std::uint8_t> fragment);

    static std::atomic<std::int32_t> call_id;
    std::shared_ptr<DcerpcSecurityProvider> securityProvider;
};

}  // namespace rivorido::rpc
