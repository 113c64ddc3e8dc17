#pragma once
// A named pipe on a server's IPC$ share, opened like a file and spoken to with TRANSACTION
// subcommands, plain reads and writes. It hands out one input and one output stream, made on
// first request and kept as long as the pipe.
//
// The pipe keeps the few file operations it needs itself (its tree on IPC$, the open file id,
// send and close), on the engine's transport, session and tree.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rivorido {

class CifsTree;
class NtlmPasswordAuthentication;
class ServerMessageBlock;
class TransactNamedPipeInputStream;
class TransactNamedPipeOutputStream;

class CifsNamedPipe {
public:
    static constexpr int TYPE_NAMED_PIPE = 16;
    static constexpr int PIPE_TYPE_RDONLY = 1;
    static constexpr int PIPE_TYPE_WRONLY = 2;
    static constexpr int PIPE_TYPE_RDWR = 3;
    static constexpr int PIPE_TYPE_CALL = 0x0100;
    static constexpr int PIPE_TYPE_TRANSACT = 0x0200;
    static constexpr int PIPE_TYPE_DCE_TRANSACT = 0x0600;

    // "smb://" host [":" port] "/IPC$/" pipe name ["?server=..." | "?address=..."]; the query
    // names another address to connect to. cls::IllegalArgumentException for another form.
    CifsNamedPipe(const std::string& url, int pipeType, std::shared_ptr<NtlmPasswordAuthentication> auth);
    ~CifsNamedPipe();
    CifsNamedPipe(const CifsNamedPipe&) = delete;
    CifsNamedPipe& operator=(const CifsNamedPipe&) = delete;

    std::shared_ptr<TransactNamedPipeInputStream> getNamedPipeInputStream();
    std::shared_ptr<TransactNamedPipeOutputStream> getNamedPipeOutputStream();

    // pipeType without the CALL and TRANSACT bits, with the file API's exclusive-open bit 0x20:
    // 0x019F0603 gives 0x019F0023.
    int openFlags() const noexcept { return (pipeType & ~0xFF00) | 0x20; }
    // Transact or call pipes use the ring; the others plain reads and writes.
    bool usesTransactions() const noexcept { return (pipeType & (PIPE_TYPE_CALL | PIPE_TYPE_TRANSACT)) != 0; }

    const std::string& getURL() const noexcept { return url_; }
    // The URL's host; none when empty.
    std::optional<std::string> getServer() const;
    int getPort() const noexcept { return port_; }
    // "\" + the pipe name, as the open names it.
    const std::string& getUncPath() const noexcept { return unc_; }
    const std::shared_ptr<NtlmPasswordAuthentication>& getPrincipal() const noexcept { return auth_; }

    // Connects the tree on IPC$ (session and transport from the engine's pool).
    void connect();
    // NT_CREATE_ANDX of the pipe with the access half of `flags`; the engine's CifsException
    // when the server refuses (for example a pipe it does not have).
    void open(int flags);
    // Open, and on the tree it was opened on.
    bool isOpen() const;
    int getFid() const;
    // Closes the file id when open; a failure of the CLOSE is dropped.
    void close();
    // Through the pipe's tree, connecting it first.
    void send(ServerMessageBlock& request, ServerMessageBlock* response);

    const int pipeType;
    const int type = TYPE_NAMED_PIPE;

private:
    std::shared_ptr<CifsTree> tree();
    template <class Stream>
    std::shared_ptr<Stream> streamOnce(std::shared_ptr<Stream>& slot);

    std::string url_;
    std::string host_;
    std::string address_;
    int port_ = 0;
    std::string unc_;
    std::shared_ptr<NtlmPasswordAuthentication> auth_;

    mutable std::mutex lock_;
    std::shared_ptr<CifsTree> tree_;
    bool opened_ = false;
    int fid_ = 0;
    int treeNum_ = 0;
    std::shared_ptr<TransactNamedPipeInputStream> pipeIn_;
    std::shared_ptr<TransactNamedPipeOutputStream> pipeOut_;
};

}  // namespace rivorido
