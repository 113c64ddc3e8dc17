#pragma once
// SMB_COM_TREE_CONNECT_ANDX (0x75): connects a share. Under share-level security it carries the
// share password (the credential's LM-style response to the server's challenge, or, only when
// plain-text passwords are allowed, the password itself); otherwise one zero byte.
//
// The password bytes never appear in a description or in the log.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsSession;
class NtlmPasswordAuthentication;

class CifsCmdTreeConnectAndX : public AndXServerMessageBlock {
public:
    using ByteArray = std::vector<std::uint8_t>;

    // What the request takes from the session: the server's security mode and challenge, and
    // the session's credential.
    struct Server {
        int security = SECURITY_USER;
        bool encryptedPasswords = true;
        ByteArray encryptionKey;
        std::shared_ptr<const NtlmPasswordAuthentication> auth;
    };

    // `unc` is "\\host\SHARE"; `andx` rides behind (may be null).
    CifsCmdTreeConnectAndX(CifsSession& session, std::string unc, std::string service,
                           std::shared_ptr<ServerMessageBlock> andx);
    CifsCmdTreeConnectAndX(Server server, std::string unc, std::string service,
                           std::shared_ptr<ServerMessageBlock> andx, CifsSession* session = nullptr);

    // "rivorido.smb.client.disablePlainTextPasswords" unless it is "false".
    static bool DISABLE_PLAIN_TEXT_PASSWORDS();

    // How many messages of `command` may ride behind a tree connect (the configured table; 0
    // for commands outside it).
    int getBatchLimit(int command) override;

    // Settles the password first: cls::RuntimeException "Plain text passwords are disabled"
    // when the server wants one in plain text and that is refused.
    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    CifsSession* session = nullptr;
    // The share's UNC path. Deliberately not the base's `path`, which the tree rewrites for DFS
    // and the status check uses for referrals.
    std::string path;
    std::string service;
    bool disconnectTid = false;
    int passwordLength = 0;

private:
    Server server_;
    ByteArray password_;
    bool sendsPassword_ = false;
};

}  // namespace rivorido
