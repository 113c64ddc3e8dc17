#pragma once
// The ncacn_np transport: fragments go over a named pipe on the server's IPC$ share. The last
// (or only) fragment of a request is one TRANSACT_NAMED_PIPE whose reply brings the first up
// to 1024 bytes of the answer; the rest is read from the pipe directly.
#include <functional>
#include <memory>
#include <string>

#include "rpc/DcerpcHandle.hpp"

namespace rivorido {
class CifsFileOutputStream;
class CifsNamedPipe;
class TransactNamedPipeInputStream;
}  // namespace rivorido

namespace rivorido::rpc {

class DcerpcPipeHandle : public DcerpcHandle {
public:
    // Access 0x019F, DCE transact mode, read and write.
    static constexpr int PIPE_TYPE = 0x019F0603;

    // Parses the binding and prepares the pipe "smb://" server [":" port] "/IPC$/" name;
    // nothing is sent. Port 0 leaves the engine's default.
    DcerpcPipeHandle(const std::string& url, std::shared_ptr<NtlmPasswordAuthentication> auth, int port);
    ~DcerpcPipeHandle() override;

    // The pipe URL (for logs and tests).
    const std::string& getPipeURL() const noexcept { return pipeUrl_; }

    std::optional<std::string> getServer() const override;
    std::shared_ptr<NtlmPasswordAuthentication> getPrincipal() const override;

    // cls::io::IOException "DCERPC pipe is no longer open" when the pipe was closed under it.
    void doSendFragment(std::span<const std::uint8_t> buf, int off, int length, bool isDirect) override;
    // "Unexpected DCERPC PDU header", "Unexpected fragment length: <n>", or an I/O failure when
    // the pipe ends inside a fragment.
    void doReceiveFragment(std::span<std::uint8_t> buf, bool isDirect) override;
    void close() override;

    // Reads one fragment into buf: the start of an answer from `read` (the transaction reply,
    // at most 1024 bytes) unless isDirect, everything else from `readDirect`. Each reader
    // fills b[off, off + len) and returns the count, 0 or less at the end of the pipe. isStart
    // becomes whether the fragment ended its PDU.
    using Reader = std::function<int(std::span<std::uint8_t> b, int off, int len)>;
    static void receiveFragment(std::span<std::uint8_t> buf, int maxRecv, bool& isStart, bool isDirect,
                                const Reader& read, const Reader& readDirect);

private:
    std::string pipeUrl_;
    std::shared_ptr<CifsNamedPipe> pipe_;
    std::shared_ptr<TransactNamedPipeInputStream> in_;
    std::shared_ptr<CifsFileOutputStream> out_;
    bool isStart_ = true;
};

}  // namespace rivorido::rpc
