#include "rpc/DcerpcPipeHandle.hpp"

#include <algorithm>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "rpc/DcerpcMessage.hpp"
#include "smb/file/CifsNamedPipe.hpp"
#include "smb/file/TransactNamedPipeInputStream.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/file/TransactNamedPipeOutputStream.hpp"

namespace rivorido::rpc {

namespace {

// What one TRANSACT_NAMED_PIPE reply brings of an answer.
constexpr int kTransactReplyBytes = 1024;

}  // namespace

DcerpcPipeHandle::DcerpcPipeHandle(const std::string& url, std::shared_ptr<NtlmPasswordAuthentication> auth,
                                   int port)
    : DcerpcHandle(parseBinding(url)) {
    pipeUrl_ = "smb://" + binding.server;
    if (port >= 1) pipeUrl_ += ":" + std::to_string(port);
    pipeUrl_ += "/IPC$/" + binding.endpoint.substr(6);
    std::string params;
    if (auto server = binding.getOption("server")) params += "&server=" + *server;
    if (auto address = binding.getOption("address")) params += "&address=" + *address;
    if (!params.empty()) pipeUrl_ += "?" + params.substr(1);
    pipe_ = std::make_shared<CifsNamedPipe>(pipeUrl_, PIPE_TYPE, std::move(auth));
}

DcerpcPipeHandle::~DcerpcPipeHandle() {
    try {
        close();
    } catch (const ::cls::Exception&) {
        // Closing is best effort once the handle goes.
    }
}

std::optional<std::string> DcerpcPipeHandle::getServer() const { return pipe_->getServer(); }

std::shared_ptr<NtlmPasswordAuthentication> DcerpcPipeHandle::getPrincipal() const { return pipe_->getPrincipal(); }

void DcerpcPipeHandle::doSendFragment(std::span<const std::uint8_t> buf, int off, int length, bool isDirect) {
    if (out_ && !out_->isOpen()) throw ::cls::io::IOException("DCERPC pipe is no longer open");
    if (!in_) {
        in_ = std::dynamic_pointer_cast<TransactNamedPipeInputStream>(pipe_->getNamedPipeInputStream());
        if (!in_) throw ::cls::io::IOException("DCERPC pipe without transactions");
    }
    if (!out_) out_ = pipe_->getNamedPipeOutputStream();
    if (isDirect)
        out_->writeDirect(buf, off, length, 1);
    else
        out_->write(buf, off, length);
}

void DcerpcPipeHandle::doReceiveFragment(std::span<std::uint8_t> buf, bool isDirect) {
    if (buf.size() < static_cast<std::size_t>(max_recv)) throw ::cls::IllegalArgumentException("buffer too small");
    if (!in_) throw ::cls::io::IOException("DCERPC pipe is no longer open");
    TransactNamedPipeInputStream& in = *in_;
    receiveFragment(
        buf, max_recv, isStart_, isDirect, [&in](std::span<std::uint8_t> b, int off, int len) { return in.read(b, off, len); },
        [&in](std::span<std::uint8_t> b, int off, int len) { return in.readDirect(b, off, len); });
}

void DcerpcPipeHandle::receiveFragment(std::span<std::uint8_t> buf, int maxRecv, bool& isStart, bool isDirect,
                                       const Reader& read, const Reader& readDirect) {
    const int size = static_cast<int>(buf.size());
    int n = isStart && !isDirect ? read(buf, 0, std::min(kTransactReplyBytes, size)) : readDirect(buf, 0, size);
    // The header must be whole before its length can be read.
    while (n >= 0 && n < DcerpcMessage::HEADER_LENGTH) {
        const int r = readDirect(buf, n, DcerpcMessage::HEADER_LENGTH - n);
        if (r <= 0) break;
        n += r;
    }
    if (n < DcerpcMessage::HEADER_LENGTH) throw ::cls::io::IOException("DCERPC pipe ended inside a fragment header");
    if (buf[0] != 5 || buf[1] != 0) throw ::cls::io::IOException("Unexpected DCERPC PDU header");
    isStart = (buf[3] & DCERPC_LAST_FRAG) == DCERPC_LAST_FRAG;
    const int length = buf[8] | (buf[9] << 8);
    if (length > maxRecv || length > size || length < DcerpcMessage::HEADER_LENGTH)
        throw ::cls::io::IOException("Unexpected fragment length: " + std::to_string(length));
    while (n < length) {
        const int r = readDirect(buf, n, length - n);
        if (r <= 0) throw ::cls::io::IOException("DCERPC pipe ended inside a fragment");
        n += r;
    }
}

void DcerpcPipeHandle::close() {
    state = 0;
    if (out_) out_->close();
    // The pipe and its streams hold each other.
    if (pipe_) pipe_->releaseStreams();
}

}  // namespace rivorido::rpc
