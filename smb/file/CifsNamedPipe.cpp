#include "smb/file/CifsNamedPipe.hpp"

#include "smb/file/CifsFileInputStream.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/file/TransactNamedPipeInputStream.hpp"
#include "smb/file/TransactNamedPipeOutputStream.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace rivorido {

CifsNamedPipe::CifsNamedPipe(std::string_view url, int type) : CifsFile(url), pipeType(type) {
    this->type = TYPE_NAMED_PIPE;
}

CifsNamedPipe::CifsNamedPipe(std::string_view url, int type, Auth a)
    : CifsFile(url, a ? std::move(a) : NtlmPasswordAuthentication::DEFAULT()), pipeType(type) {
    this->type = TYPE_NAMED_PIPE;
}

CifsNamedPipe::CifsNamedPipe(const brivex::net::URL& url, int type, Auth a) : CifsFile(url, std::move(a)), pipeType(type) {
    this->type = TYPE_NAMED_PIPE;
}

CifsNamedPipe::~CifsNamedPipe() = default;

std::shared_ptr<CifsNamedPipe> CifsNamedPipe::self() {
    return std::static_pointer_cast<CifsNamedPipe>(shared_from_this());
}

std::shared_ptr<CifsFileInputStream> CifsNamedPipe::getNamedPipeInputStream() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pipeIn_) return pipeIn_;
    }
    // Made outside the lock: making a stream talks to the server.
    std::shared_ptr<CifsFileInputStream> in;
    if (usesTransactions())
        in = std::make_shared<TransactNamedPipeInputStream>(self());
    else
        in = std::make_shared<CifsFileInputStream>(self(), openFlags());
    std::lock_guard<std::mutex> hold(lock_);
    if (!pipeIn_) pipeIn_ = std::move(in);
    return pipeIn_;
}

std::shared_ptr<CifsFileOutputStream> CifsNamedPipe::getNamedPipeOutputStream() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pipeOut_) return pipeOut_;
    }
    std::shared_ptr<CifsFileOutputStream> out;
    if (usesTransactions())
        out = std::make_shared<TransactNamedPipeOutputStream>(self());
    else
        out = std::make_shared<CifsFileOutputStream>(self(), false, openFlags());
    std::lock_guard<std::mutex> hold(lock_);
    if (!pipeOut_) pipeOut_ = std::move(out);
    return pipeOut_;
}

void CifsNamedPipe::releaseStreams() {
    std::shared_ptr<CifsFileInputStream> in;
    std::shared_ptr<CifsFileOutputStream> out;
    std::lock_guard<std::mutex> hold(lock_);
    in = std::move(pipeIn_);
    out = std::move(pipeOut_);
}

}  // namespace rivorido
