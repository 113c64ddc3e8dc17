#include "smb/file/CifsNamedPipe.hpp"

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/Numbers.hpp"
#include "smb/cmd/CifsCmdClose.hpp"
#include "smb/cmd/CifsCmdNTCreateAndX.hpp"
#include "smb/cmd/CifsCmdNTCreateAndXResponse.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/conn/UniAddress.hpp"
#include "smb/file/TransactNamedPipeInputStream.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"
#include "smb/file/TransactNamedPipeOutputStream.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace rivorido {

namespace {

constexpr int kShareAll = 0x07;       // read, write, delete
constexpr int kAttrNormal = 0x80;
constexpr int kReadControl = 0x20000;
constexpr int kPipeOpenFlags0 = 0x16;  // extended response, batch oplock, oplock

}  // namespace

CifsNamedPipe::CifsNamedPipe(const std::string& url, int type, std::shared_ptr<NtlmPasswordAuthentication> auth)
    : pipeType(type), url_(url), auth_(auth ? std::move(auth) : NtlmPasswordAuthentication::DEFAULT()) {
    constexpr std::string_view scheme = "smb://";
    if (url.rfind(scheme, 0) != 0) throw cls::IllegalArgumentException("not an smb URL: " + url);
    std::string_view rest = std::string_view(url).substr(scheme.size());
    std::string_view query;
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        port_ = cls::parseInt(authority.substr(colon + 1));
        authority = authority.substr(0, colon);
    }
    host_ = std::string(authority);
    constexpr std::string_view ipc = "/IPC$/";
    if (path.size() <= ipc.size() || path.substr(0, ipc.size()) != ipc)
        throw cls::IllegalArgumentException("not a pipe URL: " + url);
    unc_ = "\\";
    for (char c : path.substr(ipc.size())) unc_ += c == '/' ? '\\' : c;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view kv = query.substr(0, amp);
        if (kv.rfind("server=", 0) == 0 || kv.rfind("address=", 0) == 0) address_ = std::string(kv.substr(kv.find('=') + 1));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
}

CifsNamedPipe::~CifsNamedPipe() = default;

std::optional<std::string> CifsNamedPipe::getServer() const {
    if (host_.empty()) return std::nullopt;
    return host_;
}

// Made outside the lock (making a stream talks to the server), kept by the first to finish.
template <class Stream>
std::shared_ptr<Stream> CifsNamedPipe::streamOnce(std::shared_ptr<Stream>& slot) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (slot) return slot;
    }
    auto made = std::make_shared<Stream>(*this);
    std::lock_guard<std::mutex> hold(lock_);
    if (!slot) slot = std::move(made);
    return slot;
}

std::shared_ptr<TransactNamedPipeInputStream> CifsNamedPipe::getNamedPipeInputStream() { return streamOnce(pipeIn_); }

std::shared_ptr<TransactNamedPipeOutputStream> CifsNamedPipe::getNamedPipeOutputStream() { return streamOnce(pipeOut_); }

std::shared_ptr<CifsTree> CifsNamedPipe::tree() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!tree_) {
        const std::string& target = address_.empty() ? host_ : address_;
        auto transport =
            CifsTransport::getSmbTransport(UniAddress::getByName(target.empty() ? "127.0.0.1" : target), port_,
                                           auth_->getServerID());
        tree_ = transport->getSmbSession(auth_)->getSmbTree(std::string("IPC$"), std::nullopt);
    }
    return tree_;
}

void CifsNamedPipe::connect() {
    std::shared_ptr<CifsTree> t = tree();
    t->treeConnect(nullptr, nullptr);
}

void CifsNamedPipe::open(int flags) {
    std::shared_ptr<CifsTree> t = tree();
    const int access = (flags >> 16) & 0xFFFF;
    CifsCmdNTCreateAndX request(unc_, flags & 0xFFFF, access, kShareAll, kAttrNormal, 0, nullptr);
    request.flags0 |= kPipeOpenFlags0;
    request.desiredAccess |= kReadControl;
    CifsCmdNTCreateAndXResponse response;
    response.isExtended = true;
    t->send(request, &response);
    std::lock_guard<std::mutex> hold(lock_);
    fid_ = response.fid;
    treeNum_ = t->tree_num.load();
    opened_ = true;
}

bool CifsNamedPipe::isOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return opened_ && tree_ && tree_->connectionState.load() == CifsTree::STATE_CONNECTED &&
           tree_->tree_num.load() == treeNum_;
}

int CifsNamedPipe::getFid() const {
    std::lock_guard<std::mutex> hold(lock_);
    return fid_;
}

void CifsNamedPipe::close() {
    const bool wasOpen = isOpen();
    std::shared_ptr<CifsTree> t;
    int fid;
    {
        std::lock_guard<std::mutex> hold(lock_);
        opened_ = false;
        t = tree_;
        fid = fid_;
    }
    if (!wasOpen || !t) return;
    try {
        CifsCmdClose request(fid, 0);
        CifsComBlankResponse answer;
        t->send(request, &answer);
    } catch (const cls::Exception&) {
        // The handle dies with the connection anyway.
    }
}

void CifsNamedPipe::send(ServerMessageBlock& request, ServerMessageBlock* response) { tree()->send(request, response); }

}  // namespace rivorido
