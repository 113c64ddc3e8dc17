#pragma once
// SMB_COM_SESSION_SETUP_ANDX (0x73) request in its two forms: the non-extended one with the LM
// and NT password fields, account name and primary domain (13 parameter words), and the
// extended-security one with a single security blob, here a raw NTLMSSP token (12 words).
//
// The description shows the lengths of the password fields, never their bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsSession;
class NtlmPasswordAuthentication;

class CifsCmdSessionSetupAndX : public AndXServerMessageBlock {
public:
    using ByteArray = std::vector<std::uint8_t>;
    // What a setup is made from: a credential, a security token (the extended form), or
    // nothing usable.
    using Credential = std::variant<std::monostate, std::shared_ptr<NtlmPasswordAuthentication>, ByteArray>;

    // What the request takes from its session's transport and the server's negotiate answer.
    struct Server {
        int sndBufSize = DEFAULT_SND_BUF_SIZE;
        int maxMpxCount = DEFAULT_MAX_MPX_COUNT;
        int sessionKey = 0;
        int capabilities = 0;
        bool useUnicode = false;
        int security = SECURITY_USER;
        bool encryptedPasswords = true;
        ByteArray encryptionKey;
    };

    // Reads the session's transport and its server data. Failures as below.
    CifsCmdSessionSetupAndX(CifsSession& session, std::shared_ptr<ServerMessageBlock> andx, Credential cred);
    // cls::RuntimeException "Null setup prohibited." (no response for a challenge) and "Plain
    // text passwords are disabled"; CifsException "Unsupported credential type" and
    // "Unsupported" (a security mode other than share or user level).
    CifsCmdSessionSetupAndX(const Server& server, std::shared_ptr<ServerMessageBlock> andx, Credential cred,
                            CifsSession* session = nullptr);

    // "rivorido.smb.client.SessionSetupAndX.TreeConnectAndX" (1): how many tree connects may
    // ride behind a session setup.
    static int BATCH_LIMIT();
    // "rivorido.smb.client.disablePlainTextPasswords" unless it is "false".
    static bool DISABLE_PLAIN_TEXT_PASSWORDS();

    int getBatchLimit(int command) override;

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    bool isExtended() const noexcept { return blob.has_value(); }

    ByteArray lmHash;
    ByteArray ntHash;
    std::optional<ByteArray> blob;
    int sessionKey = 0;
    int capabilities = 0;
    int sndBufSize = 0;
    int maxMpxCount = 0;
    std::string accountName;
    std::string primaryDomain;
    // The owning session (not owned); none for a request built from server facts alone.
    CifsSession* session = nullptr;
    Credential cred;
};

}  // namespace rivorido
