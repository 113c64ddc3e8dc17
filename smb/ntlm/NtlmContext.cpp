#include "smb/ntlm/NtlmContext.hpp"

#include "net/Hexdump.hpp"
#include "net/LogStream.hpp"
#include "platform/cls/Exceptions.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/ntlm/NtlmText.hpp"
#include "smb/ntlm/Type1Message.hpp"
#include "smb/ntlm/Type2Message.hpp"
#include "smb/ntlm/Type3Message.hpp"

namespace rivorido {
namespace {

using ntlm::NtlmFlags;

void dump(util::LogStream& log, NtlmContext::CBytes bytes) {
    if (util::LogStream::enabled(6)) util::Hexdump::hexdump(log, bytes, 0, static_cast<int>(bytes.size()));
}

}  // namespace

NtlmContext::NtlmContext(std::shared_ptr<const NtlmPasswordAuthentication> auth, bool doSigning)
    : auth(std::move(auth)),
      ntlmsspFlags(NtlmFlags::NTLMSSP_REQUEST_TARGET | NtlmFlags::NTLMSSP_NEGOTIATE_NTLM2 |
                   NtlmFlags::NTLMSSP_NEGOTIATE_128),
      workstation(ntlm::Type1Message::DEFAULT_WORKSTATION()),
      log(util::LogStream::getInstance()) {
    if (!this->auth) throw ::cls::IllegalArgumentException("NtlmContext needs credentials");
    if (doSigning)
        ntlmsspFlags |= NtlmFlags::NTLMSSP_NEGOTIATE_SIGN | NtlmFlags::NTLMSSP_NEGOTIATE_ALWAYS_SIGN |
                        NtlmFlags::NTLMSSP_NEGOTIATE_KEY_EXCH;
}

NtlmContext::Bytes NtlmContext::initSecContext(CBytes token, int /*offset*/, int /*length*/) {
    switch (state) {
        case 1:
            return negotiate();
        case 2:
            try {
                return authenticate(token);
            } catch (const CifsException&) {
                throw;
            } catch (const ::cls::Throwable& e) {
                throw CifsException(e.getMessage().value_or(std::string()), ::cls::Cause(e.clone()));
            }
        default:
            throw CifsException("Invalid state");
    }
}

NtlmContext::Bytes NtlmContext::negotiate() {
    const ntlm::Type1Message msg1(ntlmsspFlags, auth->getDomain(), workstation);
    Bytes out = msg1.toByteArray();
    log->log(4, [&] { return msg1.toString(); });
    dump(*log, out);
    state = 2;
    return out;
}

NtlmContext::Bytes NtlmContext::authenticate(CBytes token) {
    const ntlm::Type2Message msg2(token);
    log->log(4, [&] { return msg2.toString(); });
    dump(*log, token);
    serverChallenge = msg2.getChallenge();
    ntlmsspFlags &= msg2.getFlags();
    const ntlm::Type3Message msg3(msg2, auth->getPassword(), auth->getDomain(), auth->getUsername(), workstation,
                                  ntlmsspFlags, auth->getNotUseExtend());
    Bytes out = msg3.toByteArray();
    // The AUTHENTICATE token carries the responses, so it is never dumped.
    log->log(4, [&] { return msg3.toString(); });
    if ((ntlmsspFlags & NtlmFlags::NTLMSSP_NEGOTIATE_SIGN) != 0) signingKey = msg3.getMasterKey();
    established = true;
    state = 3;
    return out;
}

std::string NtlmContext::toString() const {
    std::string challenge = "null";
    if (serverChallenge)
        challenge = util::Hexdump::toHexString(*serverChallenge, 0, static_cast<int>(serverChallenge->size()) * 2);
    return "NtlmContext[auth=" + auth->toString() + ",ntlmsspFlags=0x" + util::Hexdump::toHexString(ntlmsspFlags, 8) +
           ",workstation=" + workstation.value_or("null") + ",isEstablished=" + (established ? "true" : "false") +
           ",state=" + std::to_string(state) + ",serverChallenge=" + challenge +
           ",signingKey=" + ntlm::lengthText(signingKey) + "]";
}

}  // namespace rivorido
