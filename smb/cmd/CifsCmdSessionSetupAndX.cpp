#include "smb/cmd/CifsCmdSessionSetupAndX.hpp"

#include <algorithm>
#include <cstring>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/Encdec.hpp"
#include "platform/cls/Exceptions.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/ntlm/NtlmText.hpp"

namespace rivorido {

namespace {

int putBytes(const std::vector<std::uint8_t>& v, ServerMessageBlock::Bytes dst, int dstIndex) {
    if (v.empty()) return 0;
    if (dstIndex < 0 || static_cast<std::size_t>(dstIndex) + v.size() > dst.size()) {
        throw cls::IndexOutOfBoundsException("index " + std::to_string(dstIndex) + " + " + std::to_string(v.size()) +
                                             " of " + std::to_string(dst.size()));
    }
    std::memcpy(dst.data() + dstIndex, v.data(), v.size());
    return static_cast<int>(v.size());
}

CifsCmdSessionSetupAndX::Server serverOf(CifsSession& session) {
    const std::shared_ptr<CifsTransport> t = session.transport();
    const ServerData data = t->server();
    CifsCmdSessionSetupAndX::Server s;
    s.sndBufSize = t->snd_buf_size.load();
    s.maxMpxCount = t->maxMpxCount.load();
    s.sessionKey = t->sessionKey.load();
    s.capabilities = t->capabilities.load();
    s.useUnicode = t->useUnicode.load();
    s.security = data.security;
    s.encryptedPasswords = data.encryptedPasswords;
    s.encryptionKey = data.encryptionKey;
    return s;
}

}  // namespace

CifsCmdSessionSetupAndX::CifsCmdSessionSetupAndX(CifsSession& owner, std::shared_ptr<ServerMessageBlock> chained,
                                                 Credential credential)
    : CifsCmdSessionSetupAndX(serverOf(owner), std::move(chained), std::move(credential), &owner) {}

int CifsCmdSessionSetupAndX::BATCH_LIMIT() {
    static const int value = Config::getInt(config::SESSION_SETUP_TREE_CONNECT, 1);
    return value;
}

bool CifsCmdSessionSetupAndX::DISABLE_PLAIN_TEXT_PASSWORDS() {
    static const bool value = Config::getBoolean(config::DISABLE_PLAIN_TEXT_PASSWORDS, true);
    return value;
}

CifsCmdSessionSetupAndX::CifsCmdSessionSetupAndX(const Server& server, std::shared_ptr<ServerMessageBlock> chained,
                                                 Credential credential, CifsSession* owner)
    : AndXServerMessageBlock(std::move(chained)), session(owner), cred(std::move(credential)) {
    command = SMB_COM_SESSION_SETUP_ANDX;
    useUnicode = server.useUnicode;
    sessionKey = server.sessionKey;
    capabilities = server.capabilities;
    sndBufSize = server.sndBufSize;
    maxMpxCount = server.maxMpxCount;

    const auto* authPtr = std::get_if<std::shared_ptr<NtlmPasswordAuthentication>>(&cred);
    const NtlmPasswordAuthentication* auth = authPtr != nullptr ? authPtr->get() : nullptr;

    if (server.security == SECURITY_USER) {
        if (auth != nullptr) {
            if (auth == NtlmPasswordAuthentication::ANONYMOUS().get()) {
                lmHash.clear();
                ntHash.clear();
                capabilities &= ~CAP_EXTENDED_SECURITY;
            } else if (server.encryptedPasswords) {
                lmHash = auth->getAnsiHash(server.encryptionKey);
                ntHash = auth->getUnicodeHash(server.encryptionKey);
                if (lmHash.empty() && ntHash.empty()) throw cls::RuntimeException("Null setup prohibited.");
            } else if (DISABLE_PLAIN_TEXT_PASSWORDS()) {
                throw cls::RuntimeException("Plain text passwords are disabled");
            } else {
                const std::string password = auth->getPassword().value_or(std::string());
                const std::size_t units = static_cast<std::size_t>(util::Encdec::ucs2le_units(password));
                ByteArray field((units + 1) * 2, 0);
                // headerStart is still 0, so a Unicode password gets no alignment byte.
                writeString(password, field, 0);
                if (useUnicode) {
                    ntHash = std::move(field);
                    lmHash.clear();
                } else {
                    lmHash = std::move(field);
                    ntHash.clear();
                }
            }
            accountName = useUnicode ? ntlm::toUpperCase(auth->getUsername()) : auth->getUsername();
            primaryDomain = ntlm::toUpperCase(auth->getDomain());
        } else if (const auto* token = std::get_if<ByteArray>(&cred)) {
            blob = *token;
        } else {
            throw CifsException("Unsupported credential type");
        }
    } else if (server.security == SECURITY_SHARE) {
        if (auth == nullptr) throw CifsException("Unsupported credential type");
        // The share password goes with the tree connect.
        lmHash.clear();
        ntHash.clear();
        accountName = useUnicode ? ntlm::toUpperCase(auth->getUsername()) : auth->getUsername();
        primaryDomain = ntlm::toUpperCase(auth->getDomain());
    } else {
        throw CifsException("Unsupported");
    }
}

int CifsCmdSessionSetupAndX::getBatchLimit(int cmd) { return cmd == SMB_COM_TREE_CONNECT_ANDX ? BATCH_LIMIT() : 0; }

int CifsCmdSessionSetupAndX::writeParameterWordsWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    writeInt2(sndBufSize, dst, dstIndex);
    dstIndex += 2;
    writeInt2(maxMpxCount, dst, dstIndex);
    dstIndex += 2;
    writeInt2(VC_NUMBER, dst, dstIndex);
    dstIndex += 2;
    writeInt4(sessionKey, dst, dstIndex);
    dstIndex += 4;
    if (blob) {
        writeInt2(static_cast<std::int64_t>(blob->size()), dst, dstIndex);
        dstIndex += 2;
    } else {
        writeInt2(static_cast<std::int64_t>(lmHash.size()), dst, dstIndex);
        dstIndex += 2;
        writeInt2(static_cast<std::int64_t>(ntHash.size()), dst, dstIndex);
        dstIndex += 2;
    }
    writeInt4(0, dst, dstIndex);  // reserved
    dstIndex += 4;
    writeInt4(capabilities, dst, dstIndex);
    dstIndex += 4;
    return dstIndex - start;
}

int CifsCmdSessionSetupAndX::writeBytesWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    const std::string nativeOs = NATIVE_OS().value_or(std::string());
    if (blob) {
        dstIndex += putBytes(*blob, dst, dstIndex);
    } else {
        dstIndex += putBytes(lmHash, dst, dstIndex);
        dstIndex += putBytes(ntHash, dst, dstIndex);
        dstIndex += writeString(accountName, dst, dstIndex);
        dstIndex += writeString(primaryDomain, dst, dstIndex);
    }
    dstIndex += writeString(nativeOs, dst, dstIndex);
    dstIndex += writeString(NATIVE_LANMAN(), dst, dstIndex);
    return dstIndex - start;
}

int CifsCmdSessionSetupAndX::readParameterWordsWireFormat(CBytes, int) { return 0; }

int CifsCmdSessionSetupAndX::readBytesWireFormat(CBytes, int) { return 0; }

std::string CifsCmdSessionSetupAndX::toString() const {
    return "CifsCmdSessionSetupAndX[" + AndXServerMessageBlock::toString() +
           ",snd_buf_size=" + std::to_string(sndBufSize) + ",maxMpxCount=" + std::to_string(maxMpxCount) +
           ",VC_NUMBER=" + std::to_string(VC_NUMBER) + ",sessionKey=" + std::to_string(sessionKey) +
           ",lmHash.length=" + std::to_string(lmHash.size()) + ",ntHash.length=" + std::to_string(ntHash.size()) +
           ",capabilities=" + std::to_string(capabilities) + ",accountName=" + accountName +
           ",primaryDomain=" + primaryDomain + ",NATIVE_OS=" + NATIVE_OS().value_or("null") +
           ",NATIVE_LANMAN=" + NATIVE_LANMAN() + "]";
}

}  // namespace rivorido
