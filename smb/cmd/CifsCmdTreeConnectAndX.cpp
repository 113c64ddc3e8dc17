#include "smb/cmd/CifsCmdTreeConnectAndX.hpp"

#include <array>
#include <cstring>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/Encdec.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/Numbers.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace rivorido {

namespace {

std::string str(bool b) { return b ? "true" : "false"; }

struct BatchLimit {
    int command;
    std::string_view key;
    int fallback;
};

constexpr std::array<BatchLimit, 8> kBatchKeys = {{
    {ServerMessageBlock::SMB_COM_CHECK_DIRECTORY, config::TREE_CONNECT_CHECK_DIRECTORY, 1},
    {ServerMessageBlock::SMB_COM_CREATE_DIRECTORY, config::TREE_CONNECT_CREATE_DIRECTORY, 1},
    {ServerMessageBlock::SMB_COM_DELETE, config::TREE_CONNECT_DELETE, 1},
    {ServerMessageBlock::SMB_COM_DELETE_DIRECTORY, config::TREE_CONNECT_DELETE_DIRECTORY, 1},
    {ServerMessageBlock::SMB_COM_OPEN_ANDX, config::TREE_CONNECT_OPEN_AND_X, 1},
    {ServerMessageBlock::SMB_COM_RENAME, config::TREE_CONNECT_RENAME, 1},
    {ServerMessageBlock::SMB_COM_TRANSACTION, config::TREE_CONNECT_TRANSACTION, 1},
    {ServerMessageBlock::SMB_COM_QUERY_INFORMATION, config::TREE_CONNECT_QUERY_INFORMATION, 0},
}};

// Each limit is a signed 8-bit decimal; anything else keeps the default.
std::array<int, 256> readBatchLimits() {
    std::array<int, 256> limits{};
    for (const BatchLimit& entry : kBatchKeys) {
        int value = entry.fallback;
        if (auto text = Config::getProperty(entry.key)) {
            if (auto parsed = cls::tryParseInt(*text); parsed && *parsed >= -128 && *parsed <= 127) value = *parsed;
        }
        limits[static_cast<std::size_t>(entry.command)] = value;
    }
    return limits;
}

CifsCmdTreeConnectAndX::Server serverOf(CifsSession& session) {
    const ServerData data = session.transport()->server();
    CifsCmdTreeConnectAndX::Server s;
    s.security = data.security;
    s.encryptedPasswords = data.encryptedPasswords;
    s.encryptionKey = data.encryptionKey;
    s.auth = session.getAuth();
    return s;
}

}  // namespace

CifsCmdTreeConnectAndX::CifsCmdTreeConnectAndX(CifsSession& owner, std::string unc, std::string svc,
                                               std::shared_ptr<ServerMessageBlock> chained)
    : CifsCmdTreeConnectAndX(serverOf(owner), std::move(unc), std::move(svc), std::move(chained), &owner) {}

bool CifsCmdTreeConnectAndX::DISABLE_PLAIN_TEXT_PASSWORDS() {
    static const bool value = Config::getBoolean(config::DISABLE_PLAIN_TEXT_PASSWORDS, true);
    return value;
}

CifsCmdTreeConnectAndX::CifsCmdTreeConnectAndX(Server server, std::string unc, std::string svc,
                                               std::shared_ptr<ServerMessageBlock> chained, CifsSession* owner)
    : AndXServerMessageBlock(std::move(chained)),
      session(owner),
      path(std::move(unc)),
      service(std::move(svc)),
      server_(std::move(server)) {
    command = SMB_COM_TREE_CONNECT_ANDX;
}

int CifsCmdTreeConnectAndX::getBatchLimit(int cmd) {
    static const std::array<int, 256> limits = readBatchLimits();
    return limits[static_cast<std::size_t>(cmd & 0xFF)];
}

int CifsCmdTreeConnectAndX::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    const NtlmPasswordAuthentication* auth = server_.auth.get();
    sendsPassword_ = server_.security == SECURITY_SHARE && auth != nullptr &&
                     (auth->areHashesExternal() || !auth->getPassword().value_or(std::string()).empty());
    password_.clear();
    if (sendsPassword_) {
        if (server_.encryptedPasswords) {
            password_ = auth->getAnsiHash(server_.encryptionKey);
            passwordLength = static_cast<int>(password_.size());
        } else if (DISABLE_PLAIN_TEXT_PASSWORDS()) {
            throw cls::RuntimeException("Plain text passwords are disabled");
        } else {
            const std::string pw = auth->getPassword().value_or(std::string());
            password_.assign(static_cast<std::size_t>(util::Encdec::ucs2le_units(pw)) * 2 + 2, 0);
            passwordLength = writeString(pw, password_, 0);
        }
    } else {
        passwordLength = 1;
    }

    putByte(disconnectTid ? 0x01 : 0x00, dst, dstIndex);
    putByte(0, dst, dstIndex + 1);
    writeInt2(passwordLength, dst, dstIndex + 2);
    return 4;
}

int CifsCmdTreeConnectAndX::writeBytesWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    if (sendsPassword_) {
        const auto n = static_cast<std::size_t>(passwordLength);
        if (dstIndex < 0 || static_cast<std::size_t>(dstIndex) + n > dst.size()) {
            throw cls::IndexOutOfBoundsException("index " + std::to_string(dstIndex) + " + " + std::to_string(n) +
                                                 " of " + std::to_string(dst.size()));
        }
        if (n > 0) std::memcpy(dst.data() + dstIndex, password_.data(), n);
        dstIndex += passwordLength;
    } else {
        putByte(0, dst, dstIndex++);
    }
    dstIndex += writeString(path, dst, dstIndex);
    for (const char c : service) {
        const auto u = static_cast<unsigned char>(c);
        // ASCII only: anything else shows as '?', as an ASCII encoder replaces it.
        putByte(u < 0x80 ? u : '?', dst, dstIndex++);
    }
    putByte(0, dst, dstIndex++);
    return dstIndex - start;
}

int CifsCmdTreeConnectAndX::readParameterWordsWireFormat(CBytes, int) { return 0; }

int CifsCmdTreeConnectAndX::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdTreeConnectAndX::toString() const {
    return "CifsCmdTreeConnectAndX[" + AndXServerMessageBlock::toString() + ",disconnectTid=" + str(disconnectTid) +
           ",passwordLength=" + std::to_string(passwordLength) + ",path=" + path + ",service=" + service + "]";
}

}  // namespace rivorido
